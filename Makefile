# Thin wrappers over CMake. `make test SANITIZE=1` builds and tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DDEPCONV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
BUILD_DIR ?= build
endif
CMAKE_FLAGS += -DDEPCONV_TESTS=ON
PREFIX ?= /usr/local

.PHONY: all build test demo bench exhaustive clean install

all: build

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Convert the bundled example in a scratch directory and show what it wrote.
DEMO_DIR = $(BUILD_DIR)/demo
demo: build
	@rm -rf $(DEMO_DIR) && mkdir -p $(DEMO_DIR)
	@cp examples/silicon/input/* $(DEMO_DIR)/
	@echo "== depconv in $(DEMO_DIR)"
	@cd $(DEMO_DIR) && $(CURDIR)/$(BUILD_DIR)/depconv; status=$$?; \
	  echo "== exit status $$status"; \
	  for f in $$(ls $(CURDIR)/$(DEMO_DIR)); do \
	    echo "== $$f ($$(wc -l < $$f) records)"; head -n 40 $$f; \
	  done
	@# The figures of every population file and ion table the run wrote; the
	@# plotting tool says how to get matplotlib when no Python has it.
	@outputs=""; for f in $(DEMO_DIR)/*; do \
	  if head -n 1 "$$f" | grep -q -e '^% -* POPULATION INPUT' -e '^  log mass'; then \
	    outputs="$$outputs $$f"; fi; \
	done; \
	if [ -z "$$outputs" ]; then echo "== no population file or ion table to draw"; exit 0; fi; \
	echo "== figures in $(DEMO_DIR)/figures"; \
	tools/depconv-plot -o $(DEMO_DIR)/figures $$outputs; status=$$?; \
	if [ $$status -eq 3 ]; then \
	  echo "== no figures: install matplotlib for Python 3 (apt-get install python3-matplotlib)"; \
	elif [ $$status -ne 0 ]; then echo "== depconv-plot exit status $$status"; fi

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b; done

exhaustive:
	cmake -S . -B build-exhaustive -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_EXHAUSTIVE=ON
	cmake --build build-exhaustive -j $(JOBS)
	@for e in build-exhaustive/*_exhaustive; do echo "== $$e"; $$e || exit 1; done

# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages below DESTDIR, as
# packaging expects; cmake --install takes DESTDIR from the environment.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

clean:
	rm -rf build build-asan build-bench build-exhaustive build-fuzz
-include mk/*.mk
