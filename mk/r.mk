# The R package: install into a project library, the testthat suite (plain,
# under valgrind, and a gctorture subset), and R CMD check of the tarball.
R_BUILD ?= build-r
R_LIB = $(R_BUILD)/lib
R_PACKAGES = r-base-dev r-cran-rcpp r-cran-testthat r-cran-fitdistrplus r-cran-bbmle r-cran-lme4 r-cran-glmmtmb \
             r-cran-future r-cran-future.apply r-cran-progressr r-cran-knitr r-cran-rmarkdown pandoc
R_ENV = R_LIBS="$(abspath $(R_LIB))" NOT_CRAN=true
VALGRIND = valgrind --error-exitcode=1 --leak-check=full --track-origins=yes \
           --suppressions=$(CURDIR)/tools/valgrind-r.supp

.PHONY: r-deps r-valgrind-deps r-install r-test r-valgrind r-gctorture r-clean

r-deps:
	@tools/ensure-packages.sh $(R_PACKAGES)

r-valgrind-deps: r-deps
	@tools/ensure-packages.sh valgrind

# --preclean: objects built before a header changed are never reused.
# R_INSTALLED=yes: the caller has just installed it (make test does, before
# the suites that use it start side by side).
r-install: r-deps
ifneq ($(R_INSTALLED),yes)
	mkdir -p $(R_LIB)
	R CMD INSTALL --preclean --library=$(R_LIB) .
endif

# The runner is source()d rather than given as R's input file: the tests
# fork R (future's multicore plan), and a forked child that exits can move
# the offset of an input file it shares with R, which then reads part of the
# script again once the tests are done.
RUN_R_TESTS = -e 'source("tools/run-r-tests.R")'

r-test: r-install
	@echo "== R suite"
	$(R_ENV) Rscript $(RUN_R_TESTS)

# The whole suite once under valgrind; compiled test objectives are built by
# child processes, which valgrind does not follow.
r-valgrind: r-valgrind-deps r-install
	@echo "== R suite under valgrind"
	$(R_ENV) TRELMOR_VALGRIND=true R -d "$(VALGRIND)" --vanilla --slave $(RUN_R_TESTS)

r-gctorture: r-install
	@echo "== R suite under gctorture (its subset)"
	$(R_ENV) TRELMOR_GCTORTURE=true Rscript $(RUN_R_TESTS) module-gctorture

r-clean:
	rm -rf $(R_BUILD)

# The one tarball check, CRAN-style. R CMD build installs the package in a
# temporary library and builds the vignette (knitr, rmarkdown and pandoc, all
# in R_PACKAGES), so the tarball carries it in inst/doc and the check
# rebuilds it. Offline, "unable to verify
# current time" is the one NOTE no package can avoid; the PDF manual needs a
# LaTeX installation and is left out (--no-manual). Any WARNING or ERROR
# fails the target.
# With the vignette in inst/doc, --as-cran also checks the sizes of the PDFs
# there with qpdf, and warns when qpdf is missing. The package has no PDFs
# (the vignette is HTML), so R_QPDF names a stand-in that the check finds
# but never has to run, instead of installing a tool with nothing to do.
# A PDF added to inst/doc would need qpdf here.
.PHONY: r-check-cran
# After r-install: that writes its objects into src/, from which the tarball
# is built, and with `make -j` the two would otherwise run at once.
r-check-cran: r-deps r-install
	@tools/ensure-packages.sh pandoc
	rm -rf $(R_BUILD)/cran && mkdir -p $(R_BUILD)/cran
	cd $(R_BUILD)/cran && R CMD build $(CURDIR) > build.log
	cd $(R_BUILD)/cran && _R_CHECK_FORCE_SUGGESTS_=false R_QPDF=true \
	  R CMD check --as-cran --no-manual \
	  trelmor_*.tar.gz > check.log 2>&1 || { cat check.log; exit 1; }
	@cd $(R_BUILD)/cran && grep -E "^\* checking .*\.\.\. (NOTE|WARNING|ERROR)" -A3 check.log || true
	@cd $(R_BUILD)/cran && grep "^Status:" check.log | grep -qE "^Status: (OK|[0-9]+ NOTEs?)$$" \
	  && echo "R CMD check --as-cran: $$(grep '^Status:' check.log)" \
	  || { grep "^Status:" check.log; exit 1; }
