// The record building of one fixed-field output statement, apart from the
// unit it goes to: write_formatted hands the records to write_record, tests
// hand them to a list.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "recio/formats/format.hpp"
#include "recio/units/items.hpp"

namespace recio {

// Receives each finished record of a statement, in order. The text is valid
// only during the call.
class output_record_sink {
public:
    virtual void put_record(std::string_view text) = 0;

protected:
    ~output_record_sink() = default;
};

// Builds the records of one statement in buffer (reused: once it has grown
// to the longest record, nothing more is allocated) and hands each to sink,
// the last one even when empty. Returns true when any field overflowed.
// Throws std::logic_error for an item of the wrong kind for its field or a
// format that cannot serve the items left. A format's compiled plan is used
// when it has one, as write_formatted does.
bool build_output_records(const format& fmt, std::span<const out_item> items, std::string& buffer,
                          output_record_sink& sink);

// The same by walking the format's nodes one by one, the way formats without
// a compiled plan always go; the reference for the plan.
bool build_output_records_by_walking(const format& fmt, std::span<const out_item> items, std::string& buffer,
                                     output_record_sink& sink);

}  // namespace recio
