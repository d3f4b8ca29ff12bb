# Entry points: `make demo` runs the main job, `make test` runs every test.
# Both install what is missing from Debian first. Each part of the project
# adds its own targets in mk/*.mk.

BUILD ?= build
JOBS ?= 2
DEMO_TARGETS :=
TEST_TARGETS :=
BENCH_TARGETS :=

include mk/cpp.mk
-include mk/r.mk
-include mk/crossarch.mk
-include mk/fuzz.mk
-include mk/bench.mk
-include mk/demo.mk

.PHONY: demo test bench
demo: $(DEMO_TARGETS)
test: $(TEST_TARGETS)
bench: $(BENCH_TARGETS)
