// Where the editing statements take their records and put them: a unit of
// the unit table in the product, anything else (a list of records in memory)
// in tests, fuzzers and benchmarks. One virtual call per record, none per
// field or character.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "recio/units/units.hpp"

namespace recio {

class record_source {
public:
    // The next record without its line end; at the end of the input the run
    // stops with failure 24. The view stays valid until the next read.
    virtual std::string_view read_record() = 0;
    // The next record, or false at the end of the input, where a character
    // value still open is a syntax failure rather than an end-of-file one.
    virtual bool read_record_or_end(std::string_view& record) = 0;
    // The caches of the accelerators that may read from this source, or
    // nullptr: then every statement takes the general path alone.
    virtual accelerator_caches* accelerators() { return nullptr; }
    // Stops the run with the failure number (59, 61, 64).
    [[noreturn]] void fail(int number) {
        stop(number);
        std::terminate();  // stop() never returns
    }

protected:
    ~record_source() = default;
    // Ends the run with the failure; must not return.
    virtual void stop(int number) = 0;
};

class record_sink {
public:
    virtual void write_record(std::string_view text) = 0;
    // Width of free-form lines.
    virtual int line_width() const = 0;
    // A string the writer builds its record in, kept between statements so
    // that steady-state writes do not allocate.
    virtual std::string& scratch() = 0;

protected:
    ~record_sink() = default;
};

// The records of one unit of the unit table.
class unit_record_source final : public record_source {
public:
    unit_record_source(unit_table& units, int unit) : units_(units), unit_(unit) {}
    std::string_view read_record() override { return units_.read_record(unit_); }
    bool read_record_or_end(std::string_view& record) override { return units_.read_record_or_end(unit_, record); }
    accelerator_caches* accelerators() override { return units_.accelerators(); }

private:
    void stop(int number) override { units_.fail_run(number, unit_); }

    unit_table& units_;
    int unit_;
};

class unit_record_sink final : public record_sink {
public:
    unit_record_sink(unit_table& units, int unit) : units_(units), unit_(unit) {}
    void write_record(std::string_view text) override { units_.write_record(unit_, text); }
    int line_width() const override { return units_.line_width(unit_); }
    std::string& scratch() override { return units_.record_scratch(); }

private:
    unit_table& units_;
    int unit_;
};

}  // namespace recio
