// The unit table's modes: what differs between the run's table, a buffered
// one and an inspecting one, chosen once when the table is made
// (unit_table::choose_mode, from unit_table_options) and asked by the
// table's methods at the points where the modes part. Only the unit
// table's own files see them.
//
// - The run's table opens its files for reading and writing, locks a
//   written file exclusively, prints its diagnostics and writes each record
//   at once (one write per record, the usual path inline in
//   built_record_writing.hpp).
// - A buffered table is the run's, but gathers every written unit's records
//   (gathered_records.hpp) and writes them before an open, a diagnostic and
//   the normal end.
// - An inspecting table opens for reading only and asks what the run's open
//   would have met, only asks whether a lock is free, collects its
//   diagnostics, and hands each record to discarded_record, never writing it.
//
// The three are defined in unit_policies.cpp, where they are chosen. A
// mode holds no state: what it keeps (the gathered records, the collected
// diagnostics, the names an inspecting table would have created) stays in
// the table, whose methods it calls. Each is one constant object, so a table
// costs one pointer and a call through it is made only off the usual
// record's path.
#pragma once

#include <cstddef>
#include <string>

#include "recio/units/connection.hpp"
#include "recio/units/units.hpp"

namespace recio {

class unit_table::mode {
public:
    // Steps 2 to 4 of open_unit, the name resolved: the unit connected, or
    // the failure stop.
    virtual void open(unit_table& table, int unit, std::string full, open_status status,
                      unit_direction direction) const = 0;
    // Asks for the lock of the file on the descriptor without waiting:
    // 0 when it was had, else the refusal's error number.
    virtual int lock(int descriptor) const = 0;
    // The diagnostic printed, or collected.
    virtual void emit(unit_table& table, const diagnostic& d) const = 0;
    // Whether every record of a connection takes the record write's
    // unusual path (prepare), not only those of a read-only one.
    virtual bool looks_at_every_record() const { return false; }
    // The table being made: what the mode keeps in it is made.
    virtual void start(unit_table&) const {}
    // A unit just opened by the run (written or read, its descriptor set):
    // buffered, a written unit gets gathered records of its own.
    virtual void connected(unit_table&, connection&, bool /*truncatable*/) const {}
    // A record on the unusual path, the read-only refusal behind it: true
    // when it is to go out by the usual write, false when it is taken.
    virtual bool prepare(unit_table& table, connection& c, std::size_t length) const = 0;
    // Every record held back goes to its file, in order: before an open,
    // a diagnostic and the normal end.
    virtual void write_held(unit_table&) const {}

protected:
    constexpr mode() = default;
    ~mode() = default;
};

}  // namespace recio
