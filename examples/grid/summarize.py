#!/usr/bin/env python3
"""The summary of a converted grid: one row per model, as TSV and as an HTML
page with the figures.

Usage: summarize.py RUNS SUMMARY.tsv SUMMARY.html MODEL...

Each model's working directory RUNS/MODEL holds what the workflow kept:
exit-status, console.txt and diagnostics.txt of depconv, check-status and
check.txt of depconv-check, figures.txt of depconv-plot. Columns:

model            the model's name (dep_<model>.dat)
exit_status      depconv's exit status (0: finished; else the failure's number)
diagnostics      what depconv wrote on standard error
unmatched_levels control-file levels without a departure-file level: "index label"
check_status     depconv-check's exit status: 0 nothing found, 1 warnings, 2 depconv would stop
check_findings   depconv-check's warnings and stops
figures          the figures drawn

A value that spans several lines is written with " | " between them; a file
that is missing gives "missing" (the step did not run).
"""

import html
import os
import sys

COLUMNS = ["model", "exit_status", "diagnostics", "unmatched_levels", "check_status", "check_findings", "figures"]
INTEGER_FIELD = 12   # depconv's console integers stand in fields of 12 columns
UNMATCHED_LINE_LENGTH = 33


def read_text(path):
    try:
        with open(path, "rb") as stream:
            return stream.read().decode("latin-1")
    except OSError:
        return None


def joined(lines):
    return " | ".join(line.strip() for line in lines if line.strip())


def unmatched_levels(console):
    """'index label' of each console line of an unmatched level: the index in a
    field of 12 columns, two blanks, the 6-character label, then a blank and
    the earlier match in 12 columns (33 characters)."""
    found = []
    for line in console.splitlines()[1:]:
        index, gap, label, rest = line[:INTEGER_FIELD], line[12:14], line[14:20], line[20:]
        if (len(line) == UNMATCHED_LINE_LENGTH and gap == "  " and index.strip().lstrip("-").isdigit()
                and rest.strip().lstrip("-").isdigit()):
            found.append("%s %s" % (index.strip(), label.strip()))
    return found


def model_row(runs, model):
    directory = os.path.join(runs, model)
    status = read_text(os.path.join(directory, "exit-status"))
    diagnostics = read_text(os.path.join(directory, "diagnostics.txt"))
    console = read_text(os.path.join(directory, "console.txt"))
    check_status = read_text(os.path.join(directory, "check-status"))
    check = read_text(os.path.join(directory, "check.txt"))
    figures = read_text(os.path.join(directory, "figures.txt"))
    drawn = [line[len("wrote "):] for line in (figures or "").splitlines() if line.startswith("wrote ")]
    return {
        "model": model,
        "exit_status": status.strip() if status is not None else "missing",
        "diagnostics": joined(diagnostics.splitlines()) if diagnostics is not None else "missing",
        "unmatched_levels": ", ".join(unmatched_levels(console)) if console is not None else "missing",
        "check_status": check_status.strip() if check_status is not None else "missing",
        "check_findings": joined(line for line in (check or "").splitlines()
                                 if line.startswith(("  warning: ", "  stop: "))) if check is not None else "missing",
        "figures": ", ".join(os.path.join(model, path) for path in drawn),
    }


def tsv_field(value):
    return value.replace("\t", " ").replace("\n", " | ")


def write_tsv(path, rows):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            stream.write("\t".join(tsv_field(row[column]) for column in COLUMNS) + "\n")


def write_html(path, rows):
    failed = sum(1 for row in rows if row["exit_status"] != "0")
    warned = sum(1 for row in rows if row["check_status"] not in ("0", "missing"))
    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>depconv grid summary</title>",
           "<style>body{font-family:sans-serif} table{border-collapse:collapse} "
           "td,th{border:1px solid #bbb;padding:4px;vertical-align:top;text-align:left} "
           ".failed{background:#fdd} .warned{background:#ffd} img{width:360px}</style></head><body>",
           "<h1>depconv grid summary</h1>",
           "<p>%d models, %d failed, %d with findings of depconv-check.</p>" % (len(rows), failed, warned),
           "<table><tr>%s</tr>" % "".join("<th>%s</th>" % html.escape(column) for column in COLUMNS)]
    for row in rows:
        kind = "failed" if row["exit_status"] != "0" else "warned" if row["check_status"] not in ("0", "missing") \
            else ""
        cells = []
        for column in COLUMNS:
            if column == "figures":
                cells.append("<td>%s</td>" % "".join(
                    "<a href=\"%s\"><img src=\"%s\" alt=\"%s\"></a>" % ((html.escape(figure, quote=True),) * 3)
                    for figure in row["figures"].split(", ") if figure))
            else:
                cells.append("<td>%s</td>" % html.escape(row[column]).replace(" | ", "<br>"))
        out.append("<tr class=\"%s\">%s</tr>" % (kind, "".join(cells)))
    out.append("</table></body></html>")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(out) + "\n")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    runs, tsv, page, models = argv[0], argv[1], argv[2], argv[3:]
    rows = [model_row(runs, model) for model in models]
    write_tsv(tsv, rows)
    write_html(page, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
