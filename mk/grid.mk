# The grid workflow's measurements (examples/grid/bench_grid.py,
# docs/PERFORMANCE.md "The grid workflow"): a batch of the largest models,
# 200 generated models through the workflow against a plain loop with
# -j 8, and a dry run of 20,000 models. Part of `make bench`; without
# snakemake it says so and measures nothing. GRID_BENCH_OPTIONS go to the
# script (e.g. --reps 9).
.PHONY: bench-grid
GRID_BENCH_DIR ?= build-bench
bench-grid:
	cmake -S . -B $(GRID_BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DDEPCONV_TESTS=OFF -DDEPCONV_BENCH=ON
	cmake --build $(GRID_BENCH_DIR) -j $(JOBS) --target depconv depconv-check make-max-case
	/usr/bin/python3 examples/grid/bench_grid.py $(GRID_BENCH_DIR) . $(GRID_BENCH_OPTIONS)
bench: bench-grid
