# End-to-end measurement: depconv against its system-call floor on the
# maximum case, the per-shape table (default mode, buffered mode, the
# accelerators), then the scaling over 1, 10 and 100 file sets
# (docs/PERFORMANCE.md). REPS, MAX_SETS, SHAPES, SHAPE_REPS, CALLGRIND,
# SCALE_SETS, SCALE_REPS and BASELINE are passed on to bench/bench_e2e.sh.
.PHONY: bench-e2e
BENCH_E2E_DIR ?= build-bench
bench-e2e:
	cmake -S . -B $(BENCH_E2E_DIR) -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_BENCH=ON
	cmake --build $(BENCH_E2E_DIR) -j $(JOBS) --target depconv depconv_without_accelerators make-max-case syscall-floor run-measured
	bench/bench_e2e.sh $(BENCH_E2E_DIR)
