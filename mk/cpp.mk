# The C++ core: build, GoogleTest suite (plain, FMA-compiled and sanitized
# variants, and an install + find_package check), kernel benchmark.
CPP_PACKAGES = cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: cpp-deps cpp-build cpp-test cpp-demo cpp-bench clean

cpp-deps:
	@tools/ensure-packages.sh $(CPP_PACKAGES)

cpp-build: cpp-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null
	cmake --build $(BUILD) -j$(JOBS)

cpp-test: cpp-build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

cpp-demo: cpp-build
	$(BUILD)/rosenbrock_example

cpp-bench: cpp-build
	$(BUILD)/bench/trelmo_bench_kernels

clean:
	rm -rf $(BUILD)

DEMO_TARGETS += cpp-demo
TEST_TARGETS += cpp-test
BENCH_TARGETS += cpp-bench
