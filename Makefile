# Entry points: `make demo` runs the main job, `make test` runs every test.
# Both install what is missing from Debian first.

BUILD ?= build
JOBS ?= 2
CPP_PACKAGES = cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: demo test cpp-deps cpp-build cpp-test bench clean

cpp-deps:
	@tools/ensure-packages.sh $(CPP_PACKAGES)

cpp-build: cpp-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD) -j$(JOBS)

cpp-test: cpp-build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

demo: cpp-build
	$(BUILD)/rosenbrock_example

test: cpp-test

bench: cpp-build
	$(BUILD)/bench/trelmo_bench_kernels

clean:
	rm -rf $(BUILD)
