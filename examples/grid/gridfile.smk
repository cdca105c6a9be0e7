# The converted grid in one file (depconv-grid build), once every model's
# conversion has run: `snakemake -j 8 grid_file`, or the file's path as the
# target. Models whose conversion failed are kept out of it and listed.
#
# Configuration (config.yaml or --config): the working directories are the
# per-model directories below `runs`, one for each dep_<model>.dat in `grid`;
# `grid_file` names the file (default runs/grid.nc), `grid_parameters` an
# optional TSV of the models' parameters (else Teff and log g are read from
# each model file's first record), `depconv_grid` the program and
# `grid_file_threads` the processes that read the models (default 4; the
# file is written by one, in one pass, with memory for a few models).

import os
import shlex

GRID_FILE_PATH = config.get("grid_file") or os.path.join(config["runs"], "grid.nc")
GRID_FILE_MODELS = sorted(glob_wildcards(os.path.join(config["grid"], "dep_{model}.dat")).model)


def grid_file_options():
    table = config.get("grid_parameters")
    return "--parameters %s" % shlex.quote(table) if table else ""


rule grid_file:
    input:
        statuses=expand(os.path.join(config["runs"], "{model}", "exit-status"), model=GRID_FILE_MODELS),
        table=config.get("grid_parameters") or []
    output:
        GRID_FILE_PATH
    threads: int(config.get("grid_file_threads", 4))
    params:
        tool=config.get("depconv_grid", "depconv-grid"),
        runs=config["runs"],
        options=grid_file_options()
    shell:
        "{params.tool} build -j {threads} {params.options} -o {output} {params.runs}"
