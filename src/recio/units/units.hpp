// The unit table: numbered connections to files and standard streams, whole
// text records in and out, and both ends of a run.
//
// Records: a record is written with exactly one system write (its text and one
// LF) and read without its line end. No operation returns an error: a failure
// prints its diagnostic, closes every unit and throws run_stopped, which only
// the program's entry (or a harness) catches to end with its status. The
// normal end (stop_run) closes every unit and returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "recio/units/gathered_records.hpp"

namespace recio {

enum class open_status { old, unknown };

// Whether the run writes through a unit (the listing, the population file,
// the ion table) or only reads from it. The open itself is the same for both;
// a regular file may be connected to two units at once only when neither of
// them is written (see open_unit).
enum class unit_direction { read, write };

// Unit of the console: standard output, separate from unit 6.
inline constexpr int default_output_unit = -1;

// Thrown by the failure stop (status = failure number) after the diagnostic
// is printed and every unit is closed.
struct run_stopped {
    int status;
};

struct connection;          // recio/units/connection.hpp
struct diagnostic;          // recio/units/diagnostics.hpp
struct accelerator_caches;  // recio/fast/accelerator_caches.hpp

// The accelerators' caches as the unit table owns them, made and dropped
// by the accelerators themselves (fast/accelerator_caches.cpp): the table
// holds them without knowing what they hold.
struct accelerator_caches_deleter {
    void operator()(accelerator_caches* caches) const noexcept;
};
using owned_accelerator_caches = std::unique_ptr<accelerator_caches, accelerator_caches_deleter>;
owned_accelerator_caches make_accelerator_caches();

// How a unit table treats its files. The default is the run's own behaviour.
// The table maps these choices once, when it is made, to the mode its
// methods follow (recio/units/unit_policies.hpp) and keeps no options.
// An inspecting table reads every file exactly as the run would and changes
// nothing: existing files are opened for reading only and asked whether they
// could be written, a file the run would create reads as empty (when its
// directory would take it) and is not created, records written are handed to
// discarded_record instead of the file (nothing is ever truncated), and
// diagnostics are collected in captured_diagnostics() instead of standard
// error. Opens, reads and writes still fail where the run's would.
//
// With accelerators off, every statement on the table takes the general path
// of its rules: no remembered free-form layouts, no row reader, no F-field
// memo and no output plans. The files, records,
// diagnostics and system calls are the same either way; the test suite runs
// both ways and compares them.
//
// Buffered, every unit the run writes (opened with unit_direction::write)
// gathers whole records in a buffer of its own of gather_buffer_size bytes
// and writes them in one write when the next record would not fit, when the
// unit is closed, before any record on the console or any diagnostic, and at
// every stop: a failure stop writes them before its diagnostic, an ending
// signal before the process ends. The order of those writes, and what a
// failing write takes back from other files, leave at every stop the files
// the unbuffered run leaves (recio/units/gathered_records.hpp). An inspecting
// table ignores it.
struct unit_table_options {
    bool inspect_only = false;
    std::function<void(int unit, std::string_view record)> discarded_record;
    bool accelerators = true;
    bool buffered = false;
};

class unit_table {
public:
    // First puts /dev/null on every one of descriptors 0, 1 and 2 that is not
    // open, so that no file of a unit can take one of them; then preconnects
    // unit 5 to standard input, 6 to standard output, 0 to standard error
    // and the default output unit to standard output. An allocation refused
    // meanwhile ends the process with failure 98 on unit 1, as in a run.
    unit_table();
    explicit unit_table(unit_table_options options);
    ~unit_table();
    unit_table(const unit_table&) = delete;
    unit_table& operator=(const unit_table&) = delete;

    // Connects the unit to the file. A regular file that is already connected
    // to another unit, or is the file of standard output or standard error,
    // stops the run with failure 68 when either connection is written. A
    // regular file the unit writes is then locked as lock_unit does.
    void open_unit(int unit, std::string_view name, open_status status,
                   unit_direction direction = unit_direction::read);
    void close_unit(int unit);
    // Takes an exclusive advisory lock on the unit's file without waiting
    // (nothing more when the open has taken it); held by another process
    // (another run writing the same file), failure 69. A file system that
    // cannot lock leaves the file unlocked. An inspecting table takes no
    // lock; it only fails where the run's would.
    void lock_unit(int unit);

    // Runs body(), a whole run on this table, and returns the process's exit
    // status: what body returns (stop_run's status), 0 when it returns
    // nothing, the failure's number after a failure stop.
    // An allocation that fails anywhere in it is failure 98 on the unit in
    // use (the one being opened, or read or written last; unit 1 before the
    // first open).
    template <class Body>
    int run_to_exit_status(Body&& body) {
        const allocation_failure_handler handler(*this);
        try {
            try {
                if constexpr (std::is_void_v<decltype(body())>) {
                    body();
                    return 0;
                } else {
                    return body();
                }
            } catch (const std::bad_alloc&) {
                fail_out_of_memory();
            }
        } catch (const run_stopped& stop) {
            return stop.status;
        } catch (const std::bad_alloc&) {
            return 98;  // an inspecting table could not even collect the diagnostic
        }
    }

    // Writes one record: its text (which must not lie in the record buffer)
    // is placed in the record buffer and written as write_built_record does.
    void write_record(int unit, std::string_view text);
    // The next record of the unit without its line end; the view stays valid
    // until the next read_record or close_unit on that unit.
    std::string_view read_record(int unit);
    // The same, but at the end of the file (or at a 0x1A record) returns
    // false instead of stopping the run, for readers that must report
    // another failure there.
    bool read_record_or_end(int unit, std::string_view& record);
    // The bytes read ahead on the unit and not yet taken by a record (maybe
    // none, maybe ending inside a record), for a reader that can tell its
    // next record there without the search for its LF; valid until the next
    // read, write or close on the unit.
    std::string_view read_ahead(int unit);
    // Takes the first length bytes of read_ahead(unit) as the next record,
    // as read_record would: the caller has seen that they hold no LF, that
    // an LF follows them and that the last of them is no CR.
    void take_read_ahead(int unit, std::size_t length);
    // Takes the first `bytes` bytes of read_ahead(unit) as the next `records`
    // records, as that many read_record calls would: the caller has seen
    // that they are whole records, each with its LF (or CR LF) at its end,
    // none of them the 0x1A record.
    void take_read_ahead_records(int unit, std::size_t bytes, std::size_t records);

    [[noreturn]] void fail_run(int number, int unit, int os_error = 0);
    // Failure 67: input beyond a run table ("NLEV of 401 exceeds the capacity of 400").
    [[noreturn]] void fail_capacity(std::string_view count_name, int value, int limit, int unit);
    // The normal end: closes every connected unit and returns the exit
    // status, 0. A close that fails is the failure stop instead (28).
    int stop_run();
    void report_error(int number, int unit);

    // Width of free-form output lines on this unit (80 on every connection).
    int line_width(int unit) const;
    // The resolved name of the unit's connection, empty when none.
    std::string_view file_name(int unit) const;

    // Inspecting tables: every diagnostic so far, in the order printed.
    const std::string& captured_diagnostics() const { return captured_diagnostics_; }
    // Records read on the unit's current connection, or on its last one once
    // it is closed (as after a failure stop); 0 before its first open.
    std::uint64_t records_read(int unit) const;

    // The accelerators' caches, or nullptr when the table was made with
    // accelerators off.
    accelerator_caches* accelerators() { return accelerators_.get(); }

    // Scratch record shared by the editing layer, kept so that steady-state
    // statements do not allocate.
    std::string& record_scratch() { return record_scratch_; }

    // The buffer fixed-field records are built in: room for at least `length`
    // characters and the LF that write_built_record puts after them. Its
    // content is not kept when it grows; once it has grown to the longest
    // record nothing more is allocated. Valid until the next call.
    char* record_buffer(std::size_t length) {
        if (length >= record_buffer_capacity_) grow_record_buffer(length);
        return record_buffer_.get();
    }
    // Writes the record in record_buffer()[0, length) as write_record would,
    // its LF placed in the buffer right after it.
    void write_built_record(int unit, std::size_t length);
    // The same, inline where recio/units/built_record_writing.hpp is included (the
    // output editor, for every fixed-field record).
    inline void write_built_record_inline(int unit, std::size_t length);
    // Buffered, records built in place: the gathered records of the unit
    // when its next record joins them as write_built_record_inline would
    // append it (a gathered unit nothing has been read from); nullptr
    // otherwise, and always on an unbuffered table. Such records are built
    // and published by gathered_records::records_in_place, as many as
    // gathered().room_in_open_turn counts; where there is no room, a record
    // goes by write_built_record_inline.
    inline gathered_unit* gathered_in_place(int unit);
    gathered_records& gathered() { return *gathered_; }

private:
    // While it lives, an allocation that fails ends the process with failure
    // 98 (diagnostic, units closed, exit status 98) from the allocator's
    // failure handler, without throwing: where the memory is gone, even
    // the exception would find none.
    class allocation_failure_handler {
    public:
        explicit allocation_failure_handler(unit_table& table);
        ~allocation_failure_handler();
        allocation_failure_handler(const allocation_failure_handler&) = delete;
        allocation_failure_handler& operator=(const allocation_failure_handler&) = delete;

    private:
        void (*previous_)();
        unit_table* previous_table_;  // a table made while another's run is on
    };
    // Failure 98 as fail_out_of_memory reports it, then _exit(98).
    [[noreturn]] void end_run_out_of_memory() noexcept;

    // A regular file's device and inode (regular false: not a regular file).
    struct file_identity {
        bool regular = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
    };
    // The unit's entry, created unconnected on first mention.
    connection& lookup(int unit);
    // The preconnections of the constructor.
    void preconnect();
    // The unit's connection, made at its first use for a preconnected unit;
    // a unit that is neither stops the run (failure 30, no OS error line).
    // Records mostly come in runs on one unit: the unit used last costs one
    // test, any other goes through use_other.
    connection& use(int unit) {
        if (unit == last_used_unit_ && last_used_ != nullptr) [[likely]]
            return *last_used_;
        return use_other(unit);
    }
    connection& use_other(int unit);
    connection& connect_at_first_use(connection& c, int unit);
    // The rest of a write that the system did not take whole at once:
    // first_result is what the first write call returned.
    void write_remainder(connection& c, int unit, const char* data, std::size_t size, long first_result);
    // Cuts the file after the record just written and clears the flag.
    void cut_after_first_record(connection& c, int unit);
    // The unusual cases of the record write, in this order: the failure for
    // a unit opened for reading, the inspecting table's hand-off (false: the
    // record is not written), the check of the length, the move back over
    // bytes read ahead. True when the record is to be written.
    bool prepare_unusual_write(connection& c, int unit, std::size_t length);
    // Buffered, a gathered unit whose record did not join its gathered
    // records at once: writes them (in order where it must) and appends the
    // record. Returns false when it has taken the record, true when the
    // record is too long to gather and goes out by the usual write (every
    // gathered record already written).
    bool gather_record(connection& c, std::size_t length);
    // Buffered: writes every unit's gathered records (nothing gathered,
    // nothing done).
    void write_gathered();
    // A gathered write that failed: the other files settled as the
    // unbuffered run leaves them (gathered_records::settle_failure), then
    // the failure stop (38) on the unit whose write failed, or the end by
    // the ending signal that interrupted it. Nothing when it did not fail.
    void stop_if_failed(gathered_records::outcome result);
    // The rest of a built record's hand-over after its first write call
    // returned first_result: the remainder of a short write, then the cut.
    void finish_hand_over(connection& c, int unit, const char* data, std::size_t size, long first_result);
    void grow_record_buffer(std::size_t length);
    // lock_unit's lock on the connection's file (failure 69 when another
    // process holds it).
    void lock_connection(connection& c, int unit);
    // Closes the descriptor if the table opened it and returns the unit to
    // its preconnection or to unconnected. Returns the close's error, or 0.
    int disconnect(connection& c);
    // Disconnects every connected unit; the first close error, or 0, with the unit.
    int disconnect_all(int& failed_unit, std::string& failed_name);
    // Reads one more block into the unit's buffer; false at the end of the file.
    bool fill_buffer(connection& c);
    // The next record when its LF is not yet in the buffer: fills it until
    // one is, or takes a last line without LF; false at the end of the file.
    bool read_record_filling(connection& c, std::string_view& record);
    [[noreturn]] void fail_with(int number, int unit, std::string_view file_part, int os_error);
    // The failure stop: the diagnostic, every unit closed, run_stopped.
    [[noreturn]] void stop_with(const diagnostic& d);
    // Failure 98 for an allocation that failed outside the read-ahead buffer.
    [[noreturn]] void fail_out_of_memory();
    // Failure 68 when the regular file just opened on the unit (descriptor
    // fd, closed then) is already connected to another unit or, with
    // with_standard_streams, is standard output or standard error, and
    // either connection is written.
    void refuse_second_connection(int unit, const std::string& full, int fd, const file_identity& file,
                                  unit_direction direction, bool with_standard_streams);
    // Takes back the first `done` bytes of a record the system took only in
    // part, where the file can seek, so that it ends with a whole record.
    static void take_back_partial_record(const connection& c, std::size_t done);
    // Prints the diagnostic, or collects it when inspecting (mode_).
    void emit(const diagnostic& d);
    // Step 1 of open_unit: the name without its blanks, "~/" and a relative
    // name resolved, checked against the limit of 4096 bytes (43, 121).
    std::string resolve_name(int unit, std::string_view name);
    // Steps 2 to 4 of open_unit, the name resolved: the run's open, and an
    // inspecting table's.
    void open_for_run(int unit, std::string full, open_status status, unit_direction direction);
    void open_inspecting(int unit, std::string full, open_status status, unit_direction direction);
    // Step 4 of both: the unit connected to the file on fd (-1: one an
    // inspecting table would have created), positioned at its start; its
    // first record cuts the file when truncatable.
    connection& connect(int unit, std::string full, int fd, const file_identity& file, bool read_only, bool truncatable,
                        unit_direction direction);
    // The record write's checks every mode that writes makes: the record fits the
    // record buffer with its LF; bytes read ahead and not consumed are
    // given back, so that the record goes where the reading stopped.
    void check_record_length(std::size_t length) const;
    void give_back_read_ahead(connection& c);

    // The mode of the table (recio/units/unit_policies.hpp), chosen once by
    // the constructor from unit_table_options: where files are opened,
    // locked and diagnostics go, and how a record reaches its file (at
    // once, gathered, or handed to discarded_record). The methods ask it;
    // none tests an option. Whether the accelerators' caches exist is the
    // other choice, made by their presence (accelerators()).
    class mode;
    class run_mode;
    class buffered_mode;
    class inspecting_mode;
    static const mode& choose_mode(const unit_table_options& options);
    // Makes what the chosen mode keeps in the table (the gathered
    // records); may throw std::bad_alloc.
    void start_mode();

    const mode* mode_;
    std::function<void(int unit, std::string_view record)> discarded_record_;
    owned_accelerator_caches accelerators_;
    std::string captured_diagnostics_;
    // The unit an allocation failure is reported on: set by open_unit and by
    // every use of a unit other than the last one. open_in_progress_ is true
    // from the start of an open until it has connected the unit.
    int unit_in_progress_ = 1;
    bool open_in_progress_ = false;
    // Device and inode of standard output and standard error when they are
    // regular files (the console and the diagnostics write into them).
    file_identity standard_output_file_;
    file_identity standard_error_file_;
    // Inspecting: the files this table's opens would have created, which a
    // later open finds (empty) as the run's would; each with a number that
    // stands for its inode.
    std::map<std::string, unsigned long long> created_names_;

    // Entries are never erased, so a connection stays where it is for the
    // table's life; the units -1 to 16 (every unit the run names) are found
    // through this array instead of the map.
    std::map<int, std::unique_ptr<connection>> units_;
    static constexpr int first_cached_unit = -1;
    static constexpr int last_cached_unit = 16;
    std::array<connection*, last_cached_unit - first_cached_unit + 1> cached_units_{};
    // The entry use() found last, and its unit: always a connected one, or
    // none (nullptr) before the first use, after an open and after that
    // connection is closed.
    int last_used_unit_ = 0;
    connection* last_used_ = nullptr;
    std::string record_scratch_;
    std::unique_ptr<char[]> record_buffer_;
    std::size_t record_buffer_capacity_ = 0;
    // Buffered: every written unit's gathered records, registered for the
    // signal handler as signals_detail::pending_records while the table lives.
    std::unique_ptr<gathered_records> gathered_;
};

}  // namespace recio
