# The C++ core: build, GoogleTest suite (plain, FMA-compiled, plain-lane and
# sanitized variants, and an install + find_package check), the example
# program, and the kernel benchmark in the test build's tree (`make bench`
# runs it with the others in the -O2 tree instead).
CPP_PACKAGES = cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: cpp-deps cpp-build cpp-test cpp-demo cpp-bench clean

cpp-deps:
	@tools/ensure-packages.sh $(CPP_PACKAGES)

cpp-build: cpp-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD) -j$(JOBS)

cpp-test: cpp-build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

# Only the library and the example: quick, whatever else the tree holds.
cpp-demo: cpp-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD) -j$(JOBS) --target rosenbrock_example
	$(BUILD)/rosenbrock_example

cpp-bench: cpp-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD) -j$(JOBS) --target trelmo_bench_kernels
	$(BUILD)/bench/trelmo_bench_kernels

clean:
	rm -rf $(BUILD)
