# Fuzzing the optimizer core with libFuzzer (clang), under AddressSanitizer
# and UndefinedBehaviorSanitizer: random dimensions, settings, starts,
# inverse Hessians and misbehaving objectives, checked for the properties
# listed in tests/fuzz/fuzz_core.cpp. `make test` runs it for FUZZ_SECONDS
# from the checked-in seed corpus; a longer run is
#   make fuzz-test FUZZ_SECONDS=3600
# New inputs go to $(FUZZ_BUILD)/corpus, a failing input to $(FUZZ_BUILD)/.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PACKAGES = clang libclang-rt-14-dev

# TRELMO_CORE_SOURCES: the core's sources, relative to src/.
include src/optimizer/sources.mk

.PHONY: fuzz-deps fuzz-build fuzz-test

fuzz-deps:
	@tools/ensure-packages.sh $(FUZZ_PACKAGES)

fuzz-build: fuzz-deps
	mkdir -p $(FUZZ_BUILD)/corpus
	clang++ -std=c++17 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined \
	  -fno-sanitize-recover=all -Iinst/include tests/fuzz/fuzz_core.cpp \
	  $(addprefix src/,$(TRELMO_CORE_SOURCES)) -o $(FUZZ_BUILD)/fuzz_core

fuzz-test: fuzz-build
	@$(FUZZ_BUILD)/fuzz_core -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus \
	  > $(FUZZ_BUILD)/fuzz.log 2>&1; status=$$?; \
	  tail -n 8 $(FUZZ_BUILD)/fuzz.log; \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $(FUZZ_BUILD)/fuzz.log); \
	  if [ $$status -eq 0 ]; then echo "fuzz: $$runs runs in $(FUZZ_SECONDS) s, 0 failed"; \
	  else grep -E "property violated|ERROR" $(FUZZ_BUILD)/fuzz.log | head -n 5; \
	       echo "fuzz: $$runs runs, 1 failed (input in $(FUZZ_BUILD)/)"; exit 1; fi
