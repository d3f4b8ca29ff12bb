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
# R CMD check --as-cran, the cross-target check, fuzzing.
#
# `make test` installs the package, then runs the suites in two lanes side
# by side, each lane's suites one after another, and prints each lane's
# output whole when the lane ends, so that the two never mix within a line.
# The R suite under valgrind, the longest (about 23 minutes) and
# single-threaded, starts its lane at once; the lanes were balanced from
# measured times (about half an hour each on two cores). Left to make -j,
# the order in which the suites start is make's, and the valgrind suite can
# start last.
TEST_TARGETS = r-valgrind cpp-test r-test r-gctorture r-check-cran crossarch-test fuzz-test

# The C++ benchmarks at -O2, the same programs built from revision $(BASE)
# beside them, the R benchmarks, and every headline figure again at the end.
# Run without -j: the benchmarks must not share the two cores.
BENCH_TARGETS = bench-cpp bench-base bench-r bench-scales bench-interrupts bench-multistart bench-parallel bench-bounded \
                bench-clients-bounded bench-same-optimum bench-real-fits bench-large bench-headlines

.PHONY: demo test bench
demo: $(DEMO_TARGETS)
test:
	@$(MAKE) --no-print-directory -j$(JOBS) r-valgrind-deps r-install
	@$(MAKE) --no-print-directory -j$(JOBS) --output-sync=recurse R_INSTALLED=yes \
	  test-lane-valgrind test-lane-others

TEST_LANE_VALGRIND = r-valgrind crossarch-test
TEST_LANE_OTHERS = $(filter-out $(TEST_LANE_VALGRIND),$(TEST_TARGETS))

.PHONY: test-lane-valgrind test-lane-others
test-lane-valgrind:
	@$(MAKE) --no-print-directory -j1 $(TEST_LANE_VALGRIND)
test-lane-others:
	@$(MAKE) --no-print-directory -j1 $(TEST_LANE_OTHERS)
bench: $(BENCH_TARGETS)
