# Same bits everywhere: the fixed runs of tests/crossarch built with g++ and
# clang++ at several optimization levels and contraction settings, and for
# arm64 (run under qemu-aarch64), must all print the same bytes; then the C++
# suite is cross-built for arm64 and run there too. Builds go to
# $(CROSSARCH_BUILD); tests/crossarch/variants.txt lists the variants.
CROSSARCH_BUILD ?= build-crossarch
CROSSARCH_PACKAGES = g++ clang cmake make googletest g++-aarch64-linux-gnu qemu-user

.PHONY: crossarch-deps crossarch-test

crossarch-deps:
	@tools/ensure-packages.sh $(CROSSARCH_PACKAGES)

crossarch-test: crossarch-deps
	JOBS=$(JOBS) tests/crossarch/check.sh $(CROSSARCH_BUILD)
