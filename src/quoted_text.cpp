/*
 * Both functions share one escaping walk and differ only in the form they pass to it.
 */
#include "quoted_text.hpp"

#include "recio/units/text_escaping.hpp"

namespace {

std::string escaped(std::string_view text, recio::escape_form form) {
    std::string out;
    // Two more for the enclosing quotes; escapes can still make it grow.
    out.reserve(text.size() + 2);
    recio::append_escaped(out, text, form);
    return out;
}

}  // namespace

std::string quoted_text(std::string_view text) { return escaped(text, recio::escape_form::message); }
std::string json_text(std::string_view text) { return escaped(text, recio::escape_form::json); }
