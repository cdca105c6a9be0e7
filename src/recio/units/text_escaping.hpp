// How text from outside (a file name, a record, a command-line argument) is
// shown in one line of a message or in a JSON string, whatever bytes it
// holds: the one walk over its bytes, for every program and diagnostic.
#pragma once

#include <string_view>

namespace recio {

enum class escape_form {
    // In double quotes; a quote, a backslash and every byte outside
    // printable ASCII are written as \", \\ and \xNN.
    message,
    // A JSON string: printable ASCII as it is (a quote and a backslash
    // escaped), a line feed as \n, every other byte as \u00XX, so that a
    // byte above 127 reads back as the character of the same number and
    // decoding the string as Latin-1 gives the bytes again.
    json,
    // The file part of a diagnostic line, without quotes: only the control
    // bytes (below 0x20, and 0x7F) are written as \xNN, as in a message, so
    // that a name holding a line feed (a working directory, HOME) leaves the
    // diagnostic one line; every other byte shows as the system gave it.
    file_part,
};

// Appends the text in the given form to out, which takes append(string_view)
// and push_back(char) (a std::string, or a fixed buffer that must not
// allocate).
template <class Text>
void append_escaped(Text& out, std::string_view text, escape_form form) {
    static constexpr char upper_hex[] = "0123456789ABCDEF";
    static constexpr char lower_hex[] = "0123456789abcdef";
    const bool quoted = form != escape_form::file_part;
    if (quoted) out.push_back('"');
    std::size_t run = 0;  // bytes that stay go out in whole runs
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        const bool stays =
            form == escape_form::file_part ? !control : c != '"' && c != '\\' && byte >= 0x20 && byte < 0x7F;
        if (stays) continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (form == escape_form::json && c == '\n') {
            out.append("\\n");
        } else if (form == escape_form::json) {
            out.append("\\u00");
            out.push_back(lower_hex[byte >> 4]);
            out.push_back(lower_hex[byte & 0xF]);
        } else {
            out.append("\\x");
            out.push_back(upper_hex[byte >> 4]);
            out.push_back(upper_hex[byte & 0xF]);
        }
    }
    out.append(text.substr(run));
    if (quoted) out.push_back('"');
}

}  // namespace recio
