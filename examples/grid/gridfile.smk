# The converted grid in one file (depconv-grid build), once every batch of
# models has been converted: `snakemake -j 8 grid_file`, or the file's path
# as the target. Models whose conversion failed are kept out of it and listed.
#
# It reads the working directories model_directory(model) of every model of
# BATCHES, after each batch's list batch_list(batch) is written. Configuration
# (config.yaml or --config): `grid_file` names the file (default
# runs/grid.nc), `grid_parameters` an optional TSV of the models' parameters
# (else Teff and log g are read from each model file's first record),
# `depconv_grid` the program, `grid_file_threads` the processes that read the
# models (default 4; the file is written by one, in one pass, with memory for
# a few models).

GRID_FILE_PATH = config.get("grid_file") or os.path.join(RUNS, "grid.nc")


rule grid_file:
    input:
        lists=[batch_list(batch) for batch in BATCHES],
        table=config.get("grid_parameters") or []
    output:
        GRID_FILE_PATH
    threads: int(config.get("grid_file_threads", 4))
    params:
        tool=config.get("depconv_grid", "depconv-grid"),
        table=config.get("grid_parameters") or ""
    run:
        # The directories go to the program in a file: a grid's names may be
        # longer than a command line.
        listing = output[0] + ".directories"
        with open(listing, "w") as stream:
            stream.write("".join(model_directory(model) + "\n" for batch in BATCHES for model in BATCHES[batch]))
        table = "--parameters %s" % shlex.quote(params.table) if params.table else ""
        try:
            shell("{params.tool} build -j {threads} {table} --directories {listing:q} -o {output:q}")
        finally:
            os.remove(listing)
