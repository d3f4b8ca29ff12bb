# Benchmarks of the C++ core: kernels against a memory triad, whole runs
# beside a dense-matrix BFGS (dlib, from Debian), and the peak memory of a
# run. They build in their own tree with the flags R compiles packages with
# (-O2, generic x86-64), so the figures are those an R user gets.
# `make bench` installs what they need, runs them and ends with the headline
# ratios; the reports stay in $(BENCH_BUILD)/results.
BENCH_BUILD ?= build-bench
BENCH_REPETITIONS ?= 3
BENCH_PACKAGES = cmake g++ make libbenchmark-dev libdlib-dev

.PHONY: bench-deps bench-build bench-cpp

bench-deps:
	@tools/ensure-packages.sh $(BENCH_PACKAGES)

bench-build: bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DTRELMO_BUILD_TESTS=OFF -DTRELMO_BUILD_EXAMPLES=OFF > /dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target trelmo_bench_kernels \
	  trelmo_bench_runs trelmo_bench_vs_dlib trelmo_peak_memory

bench-cpp: bench-build
	bench/run.sh $(BENCH_BUILD) $(BENCH_REPETITIONS)

# bench-cpp runs the kernel benchmark too, in the -O2 tree; cpp-bench stays
# available on its own.
BENCH_TARGETS := $(filter-out cpp-bench,$(BENCH_TARGETS)) bench-cpp
