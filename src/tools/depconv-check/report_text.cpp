/*
 * Renders a finished report as indented text or as one JSON object, and derives the exit status of
 * the check from it. Both renderers walk the sections and their findings in stored order and take
 * their totals from the same tally as exit_status, so the three agree for one report. The status
 * printed for depconv comes from first_stop instead and is separate from the check's own. Nothing
 * is kept between calls.
 */
#include "tools/depconv-check/report_text.hpp"

#include "quoted_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

struct tally {
    std::int64_t warnings = 0;
    std::int64_t stops = 0;
};

// The conditional picks the counter to raise, so a finding of a level other than stop counts as a
// warning, and the two totals add up to the number of findings.
tally count(const report& result) {
    tally t;
    for (const section& s : result.sections)
        for (const finding& f : s.findings) ++(f.level == severity::stop ? t.stops : t.warnings);
    return t;
}

std::string counted(std::int64_t n, const char* one, const char* many) {
    return decimal(n) + " " + (n == 1 ? one : many);
}

// Records are shown up to this many bytes; a report line stays readable
// whatever a file holds.
constexpr std::size_t shown_record_bytes = 72;

// The cut is made before quoting, so no escape is split, though the quoted form may run past 72
// characters. A text of 72 bytes is shown whole; one of 100 shows its first 72 and then "... (100
// bytes)".
std::string shortened_record(const std::string& text) {
    if (text.size() <= shown_record_bytes) return quoted(text);
    return quoted(std::string_view(text).substr(0, shown_record_bytes)) + "... (" +
           decimal(static_cast<std::int64_t>(text.size())) + " bytes)";
}

// The line that names a finding's place.
std::string place_line(const record_place& place) {
    const std::string file = quoted(place.file);
    const std::string record = decimal(static_cast<std::int64_t>(place.record));
    // past_end has to be tested first: record is then a count, and 0 means an empty file, while
    // further down 0 means the file as a whole.
    if (place.past_end)
        return place.record == 0 ? "in " + file + ", which holds no record"
                                 : "at the end of " + file + ", after record " + record;
    if (place.record == 0) return "in " + file;
    const std::string at = "at record " + record + " of " + file;
    if (place.written && place.text.empty()) return at + ", the next depconv would write";
    if (place.written) return at + ", as depconv writes it: " + shortened_record(place.text);
    return at + ": " + shortened_record(place.text);
}

std::string json_string(std::string_view text) { return json_text(text); }

// Record texts in the JSON report are cut at this many bytes; record_length
// gives the whole length.
constexpr std::size_t json_record_bytes = 400;

std::string json_finding(const section& s, const finding& f) {
    std::string out = "    {\"file_set\": ";
    out += s.file_set > 0 ? decimal(s.file_set) : std::string("null");
    out += ", \"section\": " + json_string(s.heading);
    out += ", \"file\": " + json_string(f.place.file);
    // A place past the end keeps its count apart from a record number: after 45 records it gives
    // "record": null and "after_record": 45.
    if (f.place.record == 0 && !f.place.past_end) {
        out += ", \"record\": null";
    } else if (f.place.past_end) {
        out += ", \"record\": null, \"after_record\": " + decimal(static_cast<std::int64_t>(f.place.record));
    } else {
        out += ", \"record\": " + decimal(static_cast<std::int64_t>(f.place.record));
    }
    // An empty text is still reported, with length 0, for a record that is not marked written; for
    // a written one it means that there is no text to show, so both members are left out.
    if (f.place.record != 0 && !f.place.past_end && !(f.place.written && f.place.text.empty())) {
        out += ", \"record_text\": " + json_string(std::string_view(f.place.text).substr(0, json_record_bytes)) +
               ", \"record_length\": " + decimal(static_cast<std::int64_t>(f.place.text.size()));
    }
    out += std::string(", \"written\": ") + (f.place.written ? "true" : "false");
    out += ", \"kind\": " + json_string(f.kind);
    out += std::string(", \"severity\": ") + (f.level == severity::stop ? "\"stop\"" : "\"warning\"");
    out += ", \"message\": " + json_string(f.text);
    out += ", \"details\": [";
    for (std::size_t i = 0; i < f.details.size(); ++i) out += (i > 0 ? ", " : "") + json_string(f.details[i]);
    out += "], \"diagnostic\": ";
    out += f.diagnostic.empty() ? std::string("null") : json_string(f.diagnostic);
    out += "}";
    return out;
}

}  // namespace

std::string report_text(const report& result) {
    std::string out = "depconv-check of " + result.directory + "\n";
    for (const section& s : result.sections) {
        out += s.heading + "\n";
        if (s.findings.empty()) out += "  no findings\n";
        for (const finding& f : s.findings) {
            out += f.level == severity::stop ? "  stop: " : "  warning: ";
            out += f.text + "\n";
            if (!f.place.file.empty()) out += "      " + place_line(f.place) + "\n";
            for (const std::string& line : f.details) out += "      " + line + "\n";
        }
    }
    const tally t = count(result);
    if (t.stops == 0 && t.warnings == 0) {
        out += "summary: no findings; depconv would run to its end\n";
    } else {
        out += "summary: " + counted(t.stops, "stop", "stops") + ", " + counted(t.warnings, "warning", "warnings");
        // The closing words follow first_stop, not the tally: a nonzero value is printed as
        // depconv's exit status, with the place it belongs to.
        if (result.first_stop != 0)
            out += "; depconv would end with exit status " + decimal(result.first_stop) + " (" +
                   result.first_stop_place + ")";
        else out += "; depconv would run to its end";
        out += "\n";
    }
    return out;
}

std::string report_json(const report& result) {
    std::string out = "{\n  \"directory\": " + json_string(result.directory) + ",\n  \"findings\": [";
    bool first = true;
    for (const section& s : result.sections)
        for (const finding& f : s.findings) {
            // The separator goes before a finding, so the loops need not know which one is last.
            // When there is none, first stays true and the array closes as [].
            out += first ? "\n" : ",\n";
            out += json_finding(s, f);
            first = false;
        }
    out += first ? "],\n" : "\n  ],\n";
    const tally t = count(result);
    out += "  \"summary\": {\"stops\": " + decimal(t.stops) + ", \"warnings\": " + decimal(t.warnings) +
           ", \"depconv_exit_status\": " + (result.first_stop != 0 ? decimal(result.first_stop) : "0") +
           ", \"exit_status\": " + decimal(exit_status(result)) + "}\n}\n";
    return out;
}

int exit_status(const report& result) {
    const tally t = count(result);
    if (t.stops > 0) return 2;
    return t.warnings > 0 ? 1 : 0;
}

}  // namespace check
