/*
 * Puts text in double quotes in one pass over its bytes; both public functions share that walk and
 * differ only in how bytes outside printable ASCII are written.
 */
#include "quoted_text.hpp"

namespace {

enum class escape_form { message, json };

// The one walk over the bytes: what stays, what is escaped and how.
std::string quoted(std::string_view text, escape_form form) {
    static constexpr char upper_hex[] = "0123456789ABCDEF";
    static constexpr char lower_hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte above 127 would be negative, and shifting it would index
        // before the start of the digit tables.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else if (form == escape_form::json && c == '\n') {
            out.append("\\n");
        } else if (form == escape_form::json) {
            out.append("\\u00");
            out.push_back(lower_hex[byte >> 4]);
            out.push_back(lower_hex[byte & 0xF]);
        } else {
            // A line feed in a message also ends up here and becomes \x0A: high half 0, low half
            // A.
            out.append("\\x");
            out.push_back(upper_hex[byte >> 4]);
            out.push_back(upper_hex[byte & 0xF]);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string quoted_text(std::string_view text) { return quoted(text, escape_form::message); }
std::string json_text(std::string_view text) { return quoted(text, escape_form::json); }
