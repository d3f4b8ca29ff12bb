# Entry points: `make demo` runs the main job, `make test` runs every test,
# `make bench` runs the benchmarks. All install what is missing from Debian
# first. Each part of the project defines its targets in mk/*.mk; what the
# three entry points run is decided here and only here.

BUILD ?= build
JOBS ?= 2

include mk/cpp.mk
include mk/r.mk
include mk/crossarch.mk
include mk/fuzz.mk
include mk/bench.mk
include mk/demo.mk

# The R demo (demo/trelmor.R). The C++ example stays its own target,
# `make cpp-demo`: the demo shows the package as an R user meets it.
DEMO_TARGETS = r-demo

# The C++ suite (plain, FMA-compiled, plain-lane and sanitized builds, the
# install check), the R suite plain, under valgrind and under gctorture,
# R CMD check --as-cran, the cross-target check, fuzzing. The package is
# installed first; then the R suite under valgrind, the longest by far and
# single-threaded, runs on one core while the others run one after another
# beside it, each suite's output printed whole when it ends. (Left to
# make -j, the order in which suites start is make's, and the valgrind
# suite could start last.)
TEST_TARGETS = r-valgrind cpp-test r-test r-gctorture r-check-cran crossarch-test fuzz-test

# The C++ benchmarks at -O2, the same programs built from revision $(BASE)
# beside them, the R benchmarks, and every headline figure again at the end.
# Run without -j: the benchmarks must not share the two cores.
BENCH_TARGETS = bench-cpp bench-base bench-r bench-scales bench-interrupts bench-multistart bench-bounded \
                bench-clients-bounded bench-large bench-headlines

.PHONY: demo test bench
demo: $(DEMO_TARGETS)
test:
	@$(MAKE) --no-print-directory -j$(JOBS) r-valgrind-deps r-install
	@$(MAKE) --no-print-directory -j$(JOBS) --output-sync=target R_INSTALLED=yes \
	  r-valgrind test-beside-valgrind

.PHONY: test-beside-valgrind
test-beside-valgrind:
	@$(MAKE) --no-print-directory -j1 $(filter-out r-valgrind,$(TEST_TARGETS))
bench: $(BENCH_TARGETS)
