# Other platforms and the edge inputs. `make edge-goldens` writes the edge
# inputs of tests/edge/ again and stores this build's answers to them as the
# expected ones (review the diff before committing). `make libcxx` builds and
# runs the whole test suite with clang++ and libc++; `make aarch64` checks that
# the aarch64 cross build, run under qemu-user, writes the same bytes as the
# native one (.ci/libcxx.sh, .ci/aarch64.sh).
.PHONY: edge-goldens libcxx aarch64

edge-goldens: build
	python3 tests/edge/edge_cases.py regenerate $(BUILD_DIR)/depconv

libcxx:
	.ci/libcxx.sh build-libcxx $(JOBS)

aarch64:
	.ci/aarch64.sh build-aarch64 $(JOBS)
