# Benchmarks of the C++ core: kernels against a memory triad, whole runs
# beside a dense-matrix BFGS (dlib, from Debian), the positive-definiteness
# check, and the peak memory of a run. They build in their own tree with the
# flags R compiles packages with (-O2, generic x86-64), so the figures are
# those an R user gets. Reports and markdown tables go to
# $(BENCH_BUILD)/results; bench/README.md says how to read them.
BENCH_BUILD ?= build-bench
BENCH_REPETITIONS ?= 3
BENCH_PACKAGES = cmake g++ make libbenchmark-dev libdlib-dev
BENCH_PROGRAMS = trelmo_bench_kernels trelmo_bench_runs trelmo_bench_vs_dlib \
                 trelmo_bench_cholesky trelmo_peak_memory

.PHONY: bench-deps bench-build bench-cpp bench-base

bench-deps:
	@tools/ensure-packages.sh $(BENCH_PACKAGES)

BENCH_CONFIGURE = cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DTRELMO_BUILD_TESTS=OFF -DTRELMO_BUILD_EXAMPLES=OFF > /dev/null

bench-build: bench-deps
	$(BENCH_CONFIGURE)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target $(BENCH_PROGRAMS)

bench-cpp: bench-build
	bench/run.sh $(BENCH_BUILD) $(BENCH_REPETITIONS)

# The same benchmark programs built from an earlier revision (git archive of
# BASE, in $(BENCH_BUILD)/base/) and run right after the current ones (so
# `make bench-base` runs bench-cpp first); the
# benchmarks both have are set side by side in results/compare.md. The
# default is the last revision of release 0.1.0, so the table shows what has
# changed since the release; BASE=HEAD measures uncommitted work against the
# last commit, BASE= leaves the comparison out.
BASE ?= bbc11b1
bench-base: bench-cpp
	bench/compare.sh "$(BASE)" $(BENCH_BUILD) $(BENCH_REPETITIONS)

# The R benchmarks: trelmo() beside optim(), nlminb(), nlm() and nloptr on the
# problem set, the cost per evaluation of an R objective, and a compiled
# objective against optim(). They run the package installed by r-install;
# results go to $(BENCH_R_OUT).
BENCH_R_OUT ?= $(BENCH_BUILD)/r-results
BENCH_R_PACKAGES = r-cran-bench r-cran-nloptr r-cran-fitdistrplus r-cran-bbmle \
                   r-cran-future r-cran-future.apply r-cran-lme4

.PHONY: bench-r-deps bench-r bench-scales bench-interrupts bench-multistart bench-parallel \
        bench-headlines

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

# 64 multi-start fits on one worker and on two.
bench-multistart: bench-r-deps r-install
	$(R_ENV) Rscript bench/multistart.R $(BENCH_R_OUT)

# control$parallel: wall time sequentially and on 2 (and 4) multisession
# workers, fn costing 1, 10 and 100 ms, n = 5, 20 and 50; the 20-parameter
# 50 ms fit; the cost of shipping an lme4 deviance function.
bench-parallel: bench-r-deps r-install
	$(R_ENV) Rscript bench/parallel_differences.R $(BENCH_R_OUT)

# Bound-constrained problems (bench/bounded_problems.R): trelmo() with lower
# and upper beside optim()'s L-BFGS-B, nlminb(), nloptr's LBFGS and dlib's
# projected BFGS (bench/dlib_box.cpp, built by Rcpp::sourceCpp): problems
# solved, calls of fn and gr, and calls at points outside the box. Writes
# bounded.csv and bounded.md to $(BENCH_R_OUT).
BENCH_BOUNDED_PACKAGES = r-cran-nloptr libdlib-dev

.PHONY: bench-bounded-deps bench-bounded

bench-bounded-deps:
	@tools/ensure-packages.sh $(BENCH_BOUNDED_PACKAGES)

bench-bounded: bench-bounded-deps r-install
	$(R_ENV) Rscript bench/bounded.R $(BENCH_R_OUT)

# R packages that pass limits to their optimizer (bench/clients.R):
# stats::StructTS, fitdistrplus::fitdist, bbmle::mle2 and lme4, trelmo's
# route beside each package's default one. Writes clients_bounded.csv and
# clients_bounded.md to $(BENCH_R_OUT); under two minutes.
BENCH_CLIENTS_PACKAGES = r-cran-fitdistrplus r-cran-bbmle r-cran-lme4

.PHONY: bench-clients-bounded-deps bench-clients-bounded

bench-clients-bounded-deps:
	@tools/ensure-packages.sh $(BENCH_CLIENTS_PACKAGES)

bench-clients-bounded: bench-clients-bounded-deps r-install
	$(R_ENV) Rscript bench/clients_bounded.R $(BENCH_R_OUT)

# The poll of converged points: its cost and effect on the problem sets
# (bench/minimum_check.R, every problem with check_minimum on and off, n up
# to 10^4), and the client fits it was made for beside the clients' default
# optimizers (bench/same_optimum.R). Writes minimum_check.md and
# same_optimum.md to $(BENCH_R_OUT); some 2 minutes.
BENCH_SAME_OPTIMUM_PACKAGES = r-cran-lme4 r-cran-glmmtmb

.PHONY: bench-same-optimum-deps bench-same-optimum

bench-same-optimum-deps:
	@tools/ensure-packages.sh $(BENCH_SAME_OPTIMUM_PACKAGES)

bench-same-optimum: bench-same-optimum-deps r-install
	$(R_ENV) Rscript bench/minimum_check.R $(BENCH_R_OUT) 10000
	$(R_ENV) Rscript bench/same_optimum.R $(BENCH_R_OUT)

# Real fits from the client packages (glmmTMB through TMB, lme4, arima,
# StructTS, fitdistrplus) and hand-written likelihoods: nlminb, optim and
# trelmo on the same counted functions, the value reached and the calls
# (bench/real_fits.R, real_fits.md in $(BENCH_R_OUT)); then the stop tests
# that scale with the problem on the problem sets, on and off and at other
# tolerances (bench/stop_rules.R, stop_rules.md). Extra trelmo settings
# go in TRELMO_REAL_FITS_VARIANTS, e.g.
#   make bench-real-fits TRELMO_REAL_FITS_VARIANTS="m20=list(memory=20)"
# Under a minute.
BENCH_REAL_FITS_PACKAGES = r-cran-lme4 r-cran-glmmtmb r-cran-fitdistrplus r-cran-nloptr r-cran-minqa
TRELMO_REAL_FITS_VARIANTS ?=

.PHONY: bench-real-fits-deps bench-real-fits

bench-real-fits-deps:
	@tools/ensure-packages.sh $(BENCH_REAL_FITS_PACKAGES)

bench-real-fits: bench-real-fits-deps r-install
	$(R_ENV) Rscript bench/real_fits.R $(BENCH_R_OUT) $(TRELMO_REAL_FITS_VARIANTS)
	$(R_ENV) Rscript bench/stop_rules.R $(BENCH_R_OUT)

# Large problems, n = 100 to 10^6. First the compiled ones
# (bench/dlib_lbfgs.cpp): the core's limited-memory form beside dlib's
# limited-memory BFGS on extended Rosenbrock and Powell at 10^4..10^6, with
# the peak memory of each run (large_memory.md in $(BENCH_BUILD)/results).
# Then bench/large.R: trelmo() with its defaults beside optim()'s L-BFGS-B,
# lbfgsb3c and nloptr's LBFGS on R objectives (large.csv, large.md); extra
# trelmo() settings to measure go in TRELMO_LARGE_VARIANTS, e.g.
#   make bench-large TRELMO_LARGE_VARIANTS="m3=list(memory=3);dense=list(memory=0)"
# Some 5 minutes on two cores without variants.
BENCH_LARGE_PACKAGES = cmake g++ make libbenchmark-dev libdlib-dev r-cran-nloptr r-cran-lbfgsb3c
BENCH_LARGE_MEMORY ?= 5
TRELMO_LARGE_VARIANTS ?=

.PHONY: bench-large-deps bench-large

bench-large-deps:
	@tools/ensure-packages.sh $(BENCH_LARGE_PACKAGES)

bench-large: bench-large-deps r-install
	$(BENCH_CONFIGURE)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target trelmo_bench_large
	@mkdir -p $(BENCH_BUILD)/results
	$(BENCH_BUILD)/bench/trelmo_bench_large --memory=$(BENCH_LARGE_MEMORY) \
	  --markdown=$(BENCH_BUILD)/results/large_memory.md | tee $(BENCH_BUILD)/results/large_memory.txt
	@grep -h '^headline:' $(BENCH_BUILD)/results/large_memory.txt > $(BENCH_BUILD)/results/headline_large_memory.txt
	$(R_ENV) TRELMO_LARGE_VARIANTS="$(TRELMO_LARGE_VARIANTS)" Rscript bench/large.R $(BENCH_R_OUT)

# Repeats every headline figure of the run at the very end, and lists the
# markdown tables written.
bench-headlines:
	@echo
	@echo "== headline figures of make bench =="
	@cat $(BENCH_BUILD)/results/headline.txt $(BENCH_BUILD)/results/headline_base.txt \
	  $(BENCH_R_OUT)/headline.txt \
	  $(BENCH_R_OUT)/headline_scales.txt $(BENCH_R_OUT)/headline_interrupts.txt \
	  $(BENCH_R_OUT)/headline_multistart.txt $(BENCH_R_OUT)/headline_parallel_differences.txt \
	  $(BENCH_R_OUT)/headline_bounded.txt \
	  $(BENCH_R_OUT)/headline_clients_bounded.txt $(BENCH_R_OUT)/headline_same_optimum.txt \
	  $(BENCH_R_OUT)/headline_real_fits.txt \
	  $(BENCH_BUILD)/results/headline_large_memory.txt $(BENCH_R_OUT)/headline_large.txt \
	  2>/dev/null | sed 's/^headline: //'
	@echo
	@echo "== tables =="
	@ls $(BENCH_BUILD)/results/*.md $(BENCH_R_OUT)/*.md 2>/dev/null || true
