// The unit table's policies: what differs between the run's table, an
// inspecting table and a buffered one, each chosen once when the table is
// made (unit_table::choose_access, unit_table::choose_delivery, from
// unit_table_options) and asked by the table's methods at the points where
// the modes part. Only the unit table's own files see them.
//
// - file_access: how a resolved name becomes a connection, how a written
//   file is locked, and where a diagnostic goes. The run's files are opened
//   for reading and writing, locked exclusively, and its diagnostics are
//   printed (the records held back first); an inspecting table opens for
//   reading only and asks what the run's open would have met, only asks
//   whether the lock is free, and collects its diagnostics.
// - record_delivery: how a record reaches its file. At once (one write per
//   record, the usual path inline in built_record_writing.hpp); gathered
//   (the buffered mode, gathered_records.hpp); or handed to the inspecting
//   table's discarded_record and never written.
//
// The policies hold no state: what a mode keeps (the gathered records, the
// collected diagnostics, the names an inspecting table would have created)
// stays in the table, whose methods they call. Each is one constant object,
// so a table costs one pointer per policy and a call through it is made
// only off the usual record's path.
#pragma once

#include <cstddef>
#include <string>

#include "recio/units/connection.hpp"
#include "recio/units/units.hpp"

namespace recio {

class unit_table::file_access {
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

protected:
    constexpr file_access() = default;
    ~file_access() = default;
};

class unit_table::record_delivery {
public:
    // Whether every record of a connection takes the record write's
    // unusual path (prepare), not only those of a read-only one.
    virtual bool looks_at_every_record() const = 0;
    // The table being made: what the delivery keeps in it is made.
    virtual void start(unit_table& table) const = 0;
    // A unit just opened by the run (written or read, its descriptor set):
    // gathered, a written unit gets gathered records of its own.
    virtual void connected(unit_table& table, connection& c, bool truncatable) const = 0;
    // A record on the unusual path, the read-only refusal behind it: true
    // when it is to go out by the usual write, false when it is taken.
    virtual bool prepare(unit_table& table, connection& c, std::size_t length) const = 0;
    // Every record held back goes to its file, in order: before an open,
    // a diagnostic and the normal end.
    virtual void write_held(unit_table& table) const = 0;

protected:
    constexpr record_delivery() = default;
    ~record_delivery() = default;
};

class unit_table::run_access final : public unit_table::file_access {
public:
    void open(unit_table& table, int unit, std::string full, open_status status,
              unit_direction direction) const override;
    int lock(int descriptor) const override;
    void emit(unit_table& table, const diagnostic& d) const override;
};

class unit_table::inspecting_access final : public unit_table::file_access {
public:
    void open(unit_table& table, int unit, std::string full, open_status status,
              unit_direction direction) const override;
    int lock(int descriptor) const override;
    void emit(unit_table& table, const diagnostic& d) const override;
};

class unit_table::records_at_once final : public unit_table::record_delivery {
public:
    bool looks_at_every_record() const override { return false; }
    void start(unit_table&) const override {}
    void connected(unit_table&, connection&, bool) const override {}
    bool prepare(unit_table& table, connection& c, std::size_t length) const override;
    void write_held(unit_table&) const override {}
};

class unit_table::records_gathered final : public unit_table::record_delivery {
public:
    bool looks_at_every_record() const override { return true; }
    void start(unit_table& table) const override;
    void connected(unit_table& table, connection& c, bool truncatable) const override;
    bool prepare(unit_table& table, connection& c, std::size_t length) const override;
    void write_held(unit_table& table) const override { table.write_gathered(); }
};

class unit_table::records_discarded final : public unit_table::record_delivery {
public:
    bool looks_at_every_record() const override { return true; }
    void start(unit_table&) const override {}
    void connected(unit_table&, connection&, bool) const override {}
    bool prepare(unit_table& table, connection& c, std::size_t length) const override;
    void write_held(unit_table&) const override {}
};

}  // namespace recio
