// Records in memory for the editing statements: a source that hands out a
// list of records and stops like the unit table (run_stopped with the
// failure number, 24 at the end), and a sink that keeps what is written.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recio/fast/accelerator_caches.hpp"
#include "recio/units/record_stream.hpp"
#include "recio/units/units.hpp"
#include "support/accelerator_switch.hpp"

namespace test_support {

// With the accelerators switched on it has caches of its own, as a unit of a
// unit table has, so that read_free takes the same paths on it.
class memory_source final : public recio::record_source {
public:
    explicit memory_source(std::vector<std::string> records, bool accelerators = accelerators_on())
        : records_(std::move(records)),
          caches_(accelerators ? std::make_unique<recio::accelerator_caches>() : nullptr) {}

    std::string_view read_record() override {
        if (next_ >= records_.size()) stop(24);
        return records_[next_++];
    }
    bool read_record_or_end(std::string_view& record) override {
        if (next_ >= records_.size()) return false;
        record = records_[next_++];
        return true;
    }
    // Records taken so far.
    std::size_t taken() const { return next_; }
    // Starts over at the first record (benchmarks, allocation checks).
    void rewind() { next_ = 0; }
    recio::accelerator_caches* accelerators() override { return caches_.get(); }

private:
    void stop(int number) override { throw recio::run_stopped{number}; }

    std::vector<std::string> records_;
    std::size_t next_ = 0;
    std::unique_ptr<recio::accelerator_caches> caches_;
};

class memory_sink final : public recio::record_sink {
public:
    explicit memory_sink(int width = 80) : width_(width) {}
    void write_record(std::string_view text) override { records.emplace_back(text); }
    int line_width() const override { return width_; }
    std::string& scratch() override { return scratch_; }

    std::vector<std::string> records;

private:
    int width_;
    std::string scratch_;
};

// The failure number a statement stopped with, or 0 when it ran through.
inline int failure_of(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const recio::run_stopped& stop) {
        return stop.status;
    }
    return 0;
}

}  // namespace test_support
