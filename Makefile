# Thin wrappers over CMake.
#   make            the product alone (depconv, depconv-check) in build/;
#                   needs nothing beyond a C++20 compiler and CMake
#   make demo       that, then the bundled example converted in build/demo
#   make install    the product below PREFIX (and DESTDIR)
#   make package    a Debian package of it, in build/
#   make test       the product and every test, warnings as errors; needs
#                   GoogleTest. `make test SANITIZE=1` builds and tests with
#                   AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
#                   It ends with each skipped test and its reason; its exit
#                   status is ctest's.
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DDEPCONV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
BUILD_DIR ?= build
endif
PREFIX ?= /usr/local
# The directories of make itself are noise around cmake's own lines.
MAKEFLAGS += --no-print-directory

.PHONY: all build test demo bench exhaustive clean install package

all: build

# The product's configure: tests off, so GoogleTest is not needed; warnings
# are not errors, so a newer compiler does not stop a user's build. A build
# directory that `make test` configured stays as it is (tests on).
CONFIGURE_PRODUCT = cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
  -DDEPCONV_TESTS=OFF -DDEPCONV_WERROR=OFF $(CMAKE_FLAGS)
$(BUILD_DIR)/CMakeCache.txt:
	$(CONFIGURE_PRODUCT)

build: $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target product

# The tests and warnings as errors are switched on in the cache once; later
# runs leave the configure alone unless CMake itself asks for it.
test:
	@grep -qx 'DEPCONV_TESTS:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null && \
	 grep -qx 'DEPCONV_WERROR:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || \
	 cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	   -DDEPCONV_TESTS=ON -DDEPCONV_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@cd $(BUILD_DIR) && rm -f Testing/ctest-output.log && \
	 { ctest --output-on-failure -j $(JOBS) --output-log Testing/ctest-output.log; status=$$?; \
	   sh $(CURDIR)/mk/skipped_tests.sh Testing/ctest-output.log Testing/Temporary/LastTest.log; exit $$status; }

# Converts the bundled example in a scratch directory and shows what depconv
# wrote (mk/demo.sh). It builds depconv alone, the quickest way to a first
# run (`make` builds the checker too); the lines of the configure and the
# build go to a log, shown only when they fail.
DEMO_LOG = $(BUILD_DIR)/demo-build.log
demo:
	@mkdir -p $(BUILD_DIR)
	@echo "== building depconv in $(BUILD_DIR) (log: $(DEMO_LOG))"
	@{ test -f $(BUILD_DIR)/CMakeCache.txt || $(CONFIGURE_PRODUCT); } >$(DEMO_LOG) 2>&1 && \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target depconv >>$(DEMO_LOG) 2>&1 || \
	  { cat $(DEMO_LOG); exit 1; }
	@sh mk/demo.sh $(BUILD_DIR)/depconv examples/silicon/input $(BUILD_DIR)/demo tools/depconv-plot

bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/*_bench; do echo "== $$b"; $$b; done
	@echo "== bench/bench_e2e.sh"; bench/bench_e2e.sh build-bench
	@echo "== bench/python_readers_bench.py"; /usr/bin/python3 bench/python_readers_bench.py build-bench/depconv
	@echo "== bench/check_scaling.sh"; sh bench/check_scaling.sh build-bench
	@echo "== bench/grid_bench.py"; /usr/bin/python3 bench/grid_bench.py build-bench/grid-bench build-bench/make-max-case build-bench/depconv

exhaustive:
	cmake -S . -B build-exhaustive -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_EXHAUSTIVE=ON
	cmake --build build-exhaustive -j $(JOBS)
	@for e in build-exhaustive/*_exhaustive; do echo "== $$e"; $$e || exit 1; done

# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages below DESTDIR, as
# packaging expects; cmake --install takes DESTDIR from the environment.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package (cmake/package.cmake), installing below /usr.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf build build-asan build-bench build-exhaustive build-fuzz
-include mk/*.mk
