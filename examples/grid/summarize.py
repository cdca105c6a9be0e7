#!/usr/bin/env python3
"""The summary of a converted grid: one row per model, as TSV and as an HTML
page with the failures and warnings first and the figures as thumbnails.

Usage: summarize.py RUNS SUMMARY.tsv SUMMARY.html BATCH-LIST...

Each batch list (RUNS/batches/<batch>.tsv, written by convert_batch.py) names
its models; each model's working directory RUNS/MODEL holds what the batch
kept: exit-status, console.txt and diagnostics.txt of depconv, check-status
and check.json of depconv-check --json, figures.txt of depconv-plot, and the
link to the model file. Columns:

model            the model's name (dep_<model>.dat)
teff, log_g      Teff and log g of the model file's first record ("" when it
                 does not say, or there is no model file)
exit_status      depconv's exit status (0: finished; else the failure's number)
diagnostics      what depconv wrote on standard error
unmatched_levels control-file levels without a departure-file level: "index label"
check_status     depconv-check's exit status: 0 nothing found, 1 warnings,
                 2 depconv would stop, 3 no check made
check_findings   every finding of depconv-check: "severity: message", its
                 hints ("; near match: ...") and where ("[file record N]")
figures          the figures drawn, relative to RUNS

A value that spans several lines is written with " | " between them; a file
that is missing gives "missing" (the step did not run).
"""

import html
import json
import os
import sys

COLUMNS = ["model", "teff", "log_g", "exit_status", "diagnostics", "unmatched_levels", "check_status",
           "check_findings", "figures"]
INTEGER_FIELD = 12   # depconv's console integers stand in fields of 12 columns
UNMATCHED_LINE_LENGTH = 33


def stellar_parameters_reader():
    """The depconv package's reading of Teff and log g, installed or from the
    checkout this workflow lies in."""
    try:
        from depconv.model import stellar_parameters
    except ImportError:
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, os.pardir, os.pardir, "python"))
        from depconv.model import stellar_parameters
    return stellar_parameters


def read_text(path):
    try:
        with open(path, "rb") as stream:
            return stream.read().decode("latin-1")
    except OSError:
        return None


def first_record(path):
    try:
        with open(path, "rb") as stream:
            return stream.readline().decode("latin-1").rstrip("\r\n")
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


def findings(report):
    """Each finding of a depconv-check --json report, with where it points and
    its hints, stops first as the checker lists them."""
    if report is None:
        return None
    try:
        items = json.loads(report)["findings"]
    except (ValueError, KeyError, TypeError) as error:
        return ["unreadable check.json: %s" % error]
    lines = []
    for item in items:
        where = item.get("file") or ""
        if item.get("record") is not None:
            where += " record %d" % item["record"]
        elif item.get("after_record") is not None:
            where += " after record %d" % item["after_record"]
        text = "%s: %s" % (item.get("severity", "?"), item.get("message", ""))
        hints = [detail.strip() for detail in item.get("details") or [] if detail.strip()]
        if hints:
            text += "; " + "; ".join(hints)
        if where:
            text += " [%s]" % where
        lines.append(text)
    return lines


def model_row(runs, model, stellar_parameters):
    directory = os.path.join(runs, model)
    status = read_text(os.path.join(directory, "exit-status"))
    diagnostics = read_text(os.path.join(directory, "diagnostics.txt"))
    console = read_text(os.path.join(directory, "console.txt"))
    check_status = read_text(os.path.join(directory, "check-status"))
    found = findings(read_text(os.path.join(directory, "check.json")))
    figures = read_text(os.path.join(directory, "figures.txt"))
    drawn = [line[len("wrote "):] for line in (figures or "").splitlines() if line.startswith("wrote ")]
    header = first_record(os.path.join(directory, "model_%s.dat" % model))
    teff, log_g = stellar_parameters(header) if header is not None else (None, None)
    return {
        "model": model,
        "teff": "%g" % teff if teff is not None else "",
        "log_g": "%g" % log_g if log_g is not None else "",
        "exit_status": status.strip() if status is not None else "missing",
        "diagnostics": joined(diagnostics.splitlines()) if diagnostics is not None else "missing",
        "unmatched_levels": ", ".join(unmatched_levels(console)) if console is not None else "missing",
        "check_status": check_status.strip() if check_status is not None else "missing",
        "check_findings": joined(found) if found is not None else "missing",
        "figures": ", ".join(os.path.join(model, path) for path in drawn),
    }


def tsv_field(value):
    return value.replace("\t", " ").replace("\r", " ").replace("\n", " | ")


def write_tsv(path, rows):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            stream.write("\t".join(tsv_field(row[column]) for column in COLUMNS) + "\n")


def kind(row):
    if row["exit_status"] != "0":
        return "failed"
    if row["check_status"] != "0" or row["diagnostics"]:
        return "warned"
    return ""


def anchor(model):
    return "model-" + "".join(c if c.isalnum() or c in "-_." else "_%02x" % ord(c) for c in model)


def cell(text):
    return "<td>%s</td>" % html.escape(text).replace(" | ", "<br>")


STYLE = ("body{font-family:sans-serif;font-size:13px;margin:1em} table{border-collapse:collapse} "
         "td,th{border:1px solid #bbb;padding:2px 4px;vertical-align:top;text-align:left} "
         "th{background:#eee;position:sticky;top:0} td.n{text-align:right;white-space:nowrap} "
         "tr.failed td{background:#fdd} tr.warned td{background:#ffd} "
         "td.f{max-width:40em} td.i{white-space:nowrap} th{white-space:nowrap} "
         "img{height:48px;border:1px solid #ccc;margin-right:2px;vertical-align:top} "
         "ul{margin-top:0} li{margin-bottom:2px}")


def write_html(path, rows):
    failed = [row for row in rows if kind(row) == "failed"]
    warned = [row for row in rows if kind(row) == "warned"]
    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>depconv grid summary</title>",
           "<style>%s</style></head><body>" % STYLE,
           "<h1>depconv grid summary</h1>",
           "<p>%d models, %d failed, %d with findings of depconv-check.</p>"
           % (len(rows), len(failed), sum(1 for row in rows if row["check_status"] not in ("0", "missing")))]
    for title, chosen, what in (("Failed", failed, "diagnostics"), ("Warnings", warned, "check_findings")):
        if not chosen:
            continue
        out.append("<h2>%s (%d)</h2><ul>" % (title, len(chosen)))
        for row in chosen:
            text = row[what] or row["check_findings"] or row["diagnostics"]
            out.append("<li><a href=\"#%s\">%s</a> (exit status %s, check %s): %s</li>"
                       % (anchor(row["model"]), html.escape(row["model"]), html.escape(row["exit_status"]),
                          html.escape(row["check_status"]), html.escape(text).replace(" | ", "; ")))
        out.append("</ul>")
    out.append("<h2>All models</h2>")
    out.append("<table><tr><th>model</th><th>Teff</th><th>log g</th><th>exit</th><th>check</th>"
               "<th>diagnostics</th><th>unmatched levels</th><th>findings of depconv-check</th>"
               "<th>figures</th></tr>")
    for row in rows:
        figures = "".join("<a href=\"%s\"><img src=\"%s\" loading=\"lazy\" alt=\"%s\"></a>"
                          % ((html.escape(figure, quote=True),) * 3)
                          for figure in row["figures"].split(", ") if figure)
        out.append("<tr id=\"%s\" class=\"%s\"><td>%s</td><td class=\"n\">%s</td><td class=\"n\">%s</td>"
                   "<td class=\"n\">%s</td><td class=\"n\">%s</td>%s%s<td class=\"f\">%s</td><td class=\"i\">%s</td></tr>"
                   % (anchor(row["model"]), kind(row), html.escape(row["model"]), html.escape(row["teff"]),
                      html.escape(row["log_g"]), html.escape(row["exit_status"]), html.escape(row["check_status"]),
                      cell(row["diagnostics"]), cell(row["unmatched_levels"]),
                      html.escape(row["check_findings"]).replace(" | ", "<br>"), figures))
    out.append("</table></body></html>")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(out) + "\n")


def batch_models(path):
    with open(path, encoding="utf-8") as stream:
        return [line.split("\t", 1)[0] for line in stream.read().splitlines()[1:] if line]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    runs, tsv, page, lists = argv[0], argv[1], argv[2], argv[3:]
    stellar_parameters = stellar_parameters_reader()
    models = sorted(model for path in lists for model in batch_models(path))
    rows = [model_row(runs, model, stellar_parameters) for model in models]
    write_tsv(tsv, rows)
    write_html(page, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
