# libFuzzer targets: every fuzz/*_fuzz.cpp, built with clang++, coverage and
# AddressSanitizer + UndefinedBehaviorSanitizer (libraries included) in
# $(FUZZ_BUILD_DIR). `make fuzz` builds them; `make fuzz-run` runs each for
# FUZZ_SECONDS from its committed corpus fuzz/corpus/<target>/. New inputs go
# to a scratch corpus in the build directory, never into fuzz/corpus/; crashes
# and timeouts land in $(FUZZ_BUILD_DIR)/artifacts/ and fail the run.
.PHONY: fuzz fuzz-run
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp))
# Longest input per target: a few records for the editing targets, a whole
# working directory (control, departure and model file) for the run.
FUZZ_MAX_LEN = 4096
FUZZ_MAX_LEN_whole_run_fuzz = 8192
FUZZ_FLAGS = -rss_limit_mb=2048 -timeout=10 -print_final_stats=1

fuzz:
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DDEPCONV_TESTS=OFF -DDEPCONV_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j 8 --target $(FUZZ_TARGETS)

fuzz-run: fuzz
	@mkdir -p $(FUZZ_BUILD_DIR)/artifacts
	@for t in $(FUZZ_TARGETS); do \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$t; \
	  max_len=$(FUZZ_MAX_LEN); \
	  case $$t in whole_run_fuzz) max_len=$(FUZZ_MAX_LEN_whole_run_fuzz);; esac; \
	  $(FUZZ_BUILD_DIR)/$$t $(FUZZ_FLAGS) -max_len=$$max_len -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD_DIR)/artifacts/$$t- \
	    $(FUZZ_BUILD_DIR)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD_DIR)/$$t.log \
	    || { tail -n 60 $(FUZZ_BUILD_DIR)/$$t.log; exit 1; }; \
	  grep -E '^stat::(number_of_executed_units|new_units_added)' $(FUZZ_BUILD_DIR)/$$t.log; \
	done
