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
	  trelmo_bench_runs trelmo_bench_vs_dlib trelmo_bench_cholesky trelmo_peak_memory

bench-cpp: bench-build
	bench/run.sh $(BENCH_BUILD) $(BENCH_REPETITIONS)

# bench-cpp runs the kernel benchmark too, in the -O2 tree; cpp-bench stays
# available on its own.
BENCH_TARGETS := $(filter-out cpp-bench,$(BENCH_TARGETS)) bench-cpp

# The R benchmarks: trelmo() beside optim(), nlminb(), nlm() and nloptr on the
# problem set, the cost per evaluation of an R objective, and a compiled
# objective against optim(). They run the package installed by r-install;
# results go to $(BENCH_R_OUT). Run `make bench` without -j: the benchmarks
# must not share the two cores with each other.
BENCH_R_OUT ?= $(BENCH_BUILD)/r-results
BENCH_R_PACKAGES = r-cran-bench r-cran-nloptr r-cran-fitdistrplus r-cran-bbmle

.PHONY: bench-r-deps bench-r bench-scales bench-interrupts bench-headlines

bench-r-deps:
	@tools/ensure-packages.sh $(BENCH_R_PACKAGES)

bench-r: bench-r-deps r-install
	$(R_ENV) Rscript bench/run_r.R $(BENCH_R_OUT)

# The problem set from x0, 10 x0 and 100 x0 beside the peers, the sweeps
# behind trelmo()'s defaults, and R clients of trelmo_optim().
bench-scales: bench-r-deps r-install
	$(R_ENV) Rscript bench/run_scales.R $(BENCH_R_OUT)

# Interrupt and time-limit latency of long compiled runs and warm starts,
# and the memory a warm start adds (n = 5000).
bench-interrupts: bench-r-deps r-install
	$(R_ENV) Rscript bench/interrupts_memory.R $(BENCH_R_OUT)

# Repeats every headline figure of the run at the very end.
bench-headlines:
	@echo
	@echo "== headline figures of make bench =="
	@grep -h '^headline:' $(BENCH_BUILD)/results/kernels.txt $(BENCH_BUILD)/results/runs.txt \
	  $(BENCH_BUILD)/results/cholesky.txt $(BENCH_BUILD)/results/memory.txt \
	  $(BENCH_R_OUT)/headline.txt \
	  $(BENCH_R_OUT)/headline_scales.txt $(BENCH_R_OUT)/headline_interrupts.txt \
	  2>/dev/null | sed 's/^headline: //'

BENCH_TARGETS += bench-r bench-scales bench-interrupts bench-headlines
