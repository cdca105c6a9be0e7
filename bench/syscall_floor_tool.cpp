// syscall-floor: the system calls of one depconv run and nothing else, as the
// lower bound against which depconv's end-to-end time is measured.
//
//   syscall-floor [--gathered | --gathered-in-order] <reference-dir> <stdout-record> <stderr-record> <excluded-report>
//
// With --gathered, the floor of depconv --buffered: the same bytes, but each
// output file's records go out in writes of up to 64 KiB (whole records, a
// write when the next record would not fit and at the close); the console
// and diagnostic lines still take one write each. A regular file's first
// gathered write is its first record alone, with the cut right after it,
// as in depconv.
// --gathered-in-order is that floor with the write points depconv --buffered
// must keep as well: before each console or diagnostic line, every open
// output file writes the records it holds, so that the order on disk and on
// the terminal is the order of the run.
//
// Started in an output directory of its own, after depconv has run in
// <reference-dir> (a directory written by make-max-case, whose
// bench-manifest.txt names the file sets and counts the listing and console
// records) with its standard output and standard error saved in
// <stdout-record> and <stderr-record>.
//
// What it does, in depconv's order, with depconv's calls:
//   - every open as depconv's unit table does it: getcwd, then open with
//     O_RDWR|O_CLOEXEC (and O_CREAT for the files depconv opens with status
//     unknown: the control file, comp.lst, each population file and ion
//     table), then fstat; inputs are opened in <reference-dir>, outputs in the
//     current directory;
//   - isatty on the three standard streams at the start and on standard
//     output before the first console record (depconv names its streams);
//   - every input file (the control file, each departure file, each model
//     file) is read with read(2) calls of 65536 bytes until all the bytes
//     that fstat reported have come (depconv stops at its last record, which
//     in these files is the last line, and never reads the end of file);
//   - every record of every output is written with one write(2): comp.lst,
//     each population file and ion table, the console records on standard
//     output and the diagnostic lines on standard error (one write per line;
//     each of depconv's diagnostics in these runs is a single line). The first
//     record written to a regular file (standard output included) is followed
//     by lseek(SEEK_CUR) and ftruncate, as depconv cuts the old content;
//   - each file set's four files are closed in depconv's order.
// Records per file set: the whole population file and ion table, the
// listing records of the set (set_listing_records), and an equal share of the
// diagnostic lines, interleaved record for record as depconv writes them (the
// manifest gives the population file's layout: header records, levels, lines,
// depths). Console records: startup_console_records at the start, each
// ion's line before the listing records of its levels (ion_levels), the rest
// at the end (every label of the generated case matches, so no file set
// writes any). The sequence of writes is then depconv's, record for record.
//
// What it does not do: parse or format anything, or look at the bytes it
// reads. The record texts come from depconv's own outputs in
// <reference-dir>, streamed through 64 KiB buffers; opening and reading
// those reference files, and the loading of the manifest, are harness work.
// Their wall and CPU time is measured (CLOCK_MONOTONIC and
// CLOCK_PROCESS_CPUTIME_ID around each such step) and written to
// <excluded-report> as "excluded_wall_ns=N excluded_cpu_ns=M" for
// run-measured to subtract. What stays in the floor's figures besides the
// system calls: process start and exit, the loop over the records, and the
// clock reads themselves (two clock_gettime per reference block of 64 KiB).
// Its peak memory holds five 64 KiB reference buffers and one 64 KiB input
// buffer beside the C++ runtime.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t block_size = 65536;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "syscall-floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

long long clock_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Time spent on harness work, to be taken out of the floor's figures.
struct excluded_time {
    long long wall_ns = 0;
    long long cpu_ns = 0;
    long long wall_start = 0;
    long long cpu_start = 0;
    void begin() {
        wall_start = clock_ns(CLOCK_MONOTONIC);
        cpu_start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    }
    void end() {
        cpu_ns += clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
        wall_ns += clock_ns(CLOCK_MONOTONIC) - wall_start;
    }
};

excluded_time harness;

// One reference file read record by record (each record with its LF) through
// a 64 KiB buffer that grows only for a record longer than itself.
class record_stream {
public:
    void open(const std::string& path) {
        harness.begin();
        close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) die(path);
        path_ = path;
        if (!buffer_) {
            buffer_.reset(new char[block_size]);
            capacity_ = block_size;
        }
        begin_ = end_ = 0;
        harness.end();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // The next record with its LF; empty at the end of the file.
    std::string_view next() {
        for (;;) {
            if (const void* lf = std::memchr(buffer_.get() + begin_, '\n', end_ - begin_)) {
                std::size_t at = static_cast<const char*>(lf) - buffer_.get();
                std::string_view record(buffer_.get() + begin_, at + 1 - begin_);
                begin_ = at + 1;
                return record;
            }
            if (!refill()) return {};
        }
    }

private:
    bool refill() {
        harness.begin();
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (end_ == capacity_) {
            std::unique_ptr<char[]> larger(new char[capacity_ * 2]);
            std::memcpy(larger.get(), buffer_.get(), end_);
            buffer_ = std::move(larger);
            capacity_ *= 2;
        }
        ssize_t n = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (n < 0) die(path_);
        end_ += static_cast<std::size_t>(n);
        harness.end();
        return n > 0;
    }

    int fd_ = -1;
    std::string path_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

struct file_set {
    std::string departure, model, population, ion_table;
};

struct manifest {
    int startup_listing_records = 0;
    int set_listing_records = 0;
    int startup_console_records = 0;
    std::vector<int> ion_levels;
    int population_header_records = 0;
    int levels = 0;
    int lines = 0;
    int depths = 0;
    std::vector<file_set> sets;
};

manifest load_manifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) die(path);
    manifest m;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "startup_listing_records") words >> m.startup_listing_records;
        else if (key == "set_listing_records") words >> m.set_listing_records;
        else if (key == "startup_console_records") words >> m.startup_console_records;
        else if (key == "population_header_records") words >> m.population_header_records;
        else if (key == "levels") words >> m.levels;
        else if (key == "ion_levels")
            for (int n = 0; words >> n;) m.ion_levels.push_back(n);
        else if (key == "lines") words >> m.lines;
        else if (key == "depths") words >> m.depths;
        else if (key == "set") {
            file_set s;
            words >> s.departure >> s.model >> s.population >> s.ion_table;
            m.sets.push_back(s);
        }
    }
    return m;
}

std::size_t count_records(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die(path);
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

void close_or_die(int fd, const std::string& name) {
    if (::close(fd) != 0) die(name);
}

// An output descriptor as depconv's unit table holds it.
struct output {
    int fd = -1;
    bool pending_truncation = false;
    std::string name;
    // --gathered: records wait here until the next would not fit.
    bool gathered = false;
    std::string waiting;

    // --gathered: the length of the first record, while it waits.
    std::size_t first_record = 0;

    void write_record(std::string_view record) {
        if (gathered) {
            if (waiting.size() + record.size() > block_size) write_waiting();
            if (waiting.empty() && pending_truncation) first_record = record.size();
            waiting.append(record);
            return;
        }
        write_bytes(record);
    }
    void write_waiting() {
        if (waiting.empty()) return;
        if (pending_truncation) {
            // As depconv's gathered writes: the position, the first record
            // alone, the cut right after it, then the rest.
            pending_truncation = false;
            const off_t position = ::lseek(fd, 0, SEEK_CUR);
            const std::string_view all(waiting);
            write_all(all.substr(0, first_record));
            if (position >= 0 && ::ftruncate(fd, position + static_cast<off_t>(first_record)) != 0 && errno != EINVAL)
                die(name);
            if (all.size() > first_record) write_all(all.substr(first_record));
        } else {
            write_all(waiting);
        }
        waiting.clear();
    }
    void write_all(std::string_view bytes) {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die(name);
    }
    void write_bytes(std::string_view bytes) {
        write_all(bytes);
        if (pending_truncation) {
            pending_truncation = false;
            off_t position = ::lseek(fd, 0, SEEK_CUR);
            if (position >= 0 && ::ftruncate(fd, position) != 0 && errno != EINVAL) die(name);
        }
    }
    void close() {
        write_waiting();
        close_or_die(fd, name);
    }
};

bool is_truncatable(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0;
}

// getcwd, open and fstat, as an open of a relative name does in depconv.
// Returns the descriptor; *size receives the file's size.
int open_like_unit(const std::string& path, bool create, bool* truncatable, off_t* size = nullptr) {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) die("getcwd");
    std::free(cwd);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) die(path);
    struct stat st;
    if (::fstat(fd, &st) != 0) die(path);
    if (truncatable != nullptr) *truncatable = S_ISREG(st.st_mode) && st.st_nlink > 0;
    if (size != nullptr) *size = st.st_size;
    return fd;
}

output open_output(const std::string& path, bool gathered) {
    output out;
    out.name = path;
    out.gathered = gathered;
    if (gathered) out.waiting.reserve(block_size);
    out.fd = open_like_unit(path, true, &out.pending_truncation);
    return out;
}

// Reads an input file in 64 KiB blocks into one buffer until it has all the
// bytes that fstat reported: depconv's readers stop at their last record,
// which in these files is the last line, so neither reads the end of file.
void read_to_end(int fd, off_t size, char* buffer, const std::string& name) {
    off_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer, block_size);
        if (n < 0) die(name);
        if (n == 0) return;
        done += n;
    }
}

void copy_records(record_stream& from, output& to, long count) {
    for (long i = 0; count < 0 || i < count; ++i) {
        std::string_view record = from.next();
        if (record.empty()) return;
        to.write_record(record);
    }
}

// --gathered-in-order: the open output files, written out before each
// console and diagnostic line.
struct open_outputs {
    bool in_order = false;
    std::vector<output*> files;

    // count console or diagnostic records from `from` to `to`, each after
    // every file's waiting records.
    void copy_lines(record_stream& from, output& to, long count) {
        if (!in_order) {
            copy_records(from, to, count);
            return;
        }
        for (long i = 0; count < 0 || i < count; ++i) {
            std::string_view record = from.next();
            if (record.empty()) return;
            for (output* file : files) file->write_waiting();
            to.write_record(record);
        }
    }
    void forget(const output* file) { std::erase(files, file); }
};

}  // namespace

int main(int argc, char** argv) {
    const bool in_order = argc > 1 && std::strcmp(argv[1], "--gathered-in-order") == 0;
    const bool gathered = in_order || (argc > 1 && std::strcmp(argv[1], "--gathered") == 0);
    if (gathered) {
        --argc;
        ++argv;
    }
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: syscall-floor [--gathered | --gathered-in-order] <reference-dir> <stdout-record> <stderr-record>"
            " <excluded-report>\n");
        return 2;
    }
    harness.begin();
    const std::string reference = std::string(argv[1]) + "/";
    const manifest m = load_manifest(reference + "bench-manifest.txt");
    if (m.sets.empty()) die("manifest names no file set");
    const std::size_t diagnostics = count_records(argv[3]);
    const long diagnostics_per_set = static_cast<long>(diagnostics / m.sets.size());
    std::unique_ptr<char[]> input_buffer(new char[block_size]);
    record_stream console_record, diagnostic_record, listing_record, population_record, ion_record;
    harness.end();
    console_record.open(argv[2]);
    diagnostic_record.open(argv[3]);
    listing_record.open(reference + "comp.lst");

    // Start: the control file and the listing stay open for the whole run.
    // The unit table names its standard streams at its start (isatty of each),
    // and asks standard output again when the console is first written.
    (void)!::isatty(STDIN_FILENO);
    (void)!::isatty(STDOUT_FILENO);
    (void)!::isatty(STDERR_FILENO);
    off_t control_size = 0;
    int control = open_like_unit(reference + "depsiu3ions.inp", true, nullptr, &control_size);
    output listing = open_output("comp.lst", gathered);
    open_outputs outputs;
    outputs.in_order = in_order;
    outputs.files.push_back(&listing);
    read_to_end(control, control_size, input_buffer.get(), "depsiu3ions.inp");
    output console;
    console.fd = STDOUT_FILENO;
    console.name = "stdout";
    console.pending_truncation = is_truncatable(STDOUT_FILENO);
    (void)!::isatty(STDOUT_FILENO);
    output diagnostic_stream;
    diagnostic_stream.fd = STDERR_FILENO;
    diagnostic_stream.name = "stderr";
    // The level counts, then per ion its console line and the listing
    // records of its levels, then the listing records of the lines.
    outputs.copy_lines(console_record, console, m.startup_console_records - static_cast<long>(m.ion_levels.size()));
    long startup_listing_left = m.startup_listing_records;
    for (int listed : m.ion_levels) {
        outputs.copy_lines(console_record, console, 1);
        copy_records(listing_record, listing, listed);
        startup_listing_left -= listed;
    }
    copy_records(listing_record, listing, startup_listing_left);

    for (const file_set& set : m.sets) {
        off_t departure_size = 0;
        off_t model_size = 0;
        int departure = open_like_unit(reference + set.departure, false, nullptr, &departure_size);
        output population = open_output(set.population, gathered);
        int model = open_like_unit(reference + set.model, false, nullptr, &model_size);
        output ion_table = open_output(set.ion_table, gathered);
        outputs.files.push_back(&population);
        outputs.files.push_back(&ion_table);
        population_record.open(reference + set.population);
        ion_record.open(reference + set.ion_table);

        read_to_end(departure, departure_size, input_buffer.get(), set.departure);
        close_or_die(departure, set.departure);
        read_to_end(model, model_size, input_buffer.get(), set.model);
        close_or_die(model, set.model);
        // The population file, its listing records and its diagnostics in
        // depconv's order: the header and the ATOM/NDEPTH pair (an NDEPTH of
        // 100 or more does not fit its I2 field and is reported after the
        // pair), then per level its listing record and its LEVEL record, the
        // RBB records, then per level its DEPARTURES record (reported from
        // level 100 on) and its depth records.
        long diagnostics_left = diagnostics_per_set;
        auto report = [&] {
            if (diagnostics_left > 0) {
                outputs.copy_lines(diagnostic_record, diagnostic_stream, 1);
                --diagnostics_left;
            }
        };
        copy_records(population_record, population, m.population_header_records);
        if (m.depths >= 100) report();
        for (int level = 1; level <= m.levels; ++level) {
            copy_records(listing_record, listing, 1);
            copy_records(population_record, population, 1);
        }
        copy_records(listing_record, listing, m.set_listing_records - m.levels);
        copy_records(population_record, population, 1 + m.lines);
        for (int level = 1; level <= m.levels; ++level) {
            copy_records(population_record, population, 1);
            if (level >= 100) report();
            copy_records(population_record, population, m.depths);
        }
        copy_records(population_record, population, -1);
        outputs.copy_lines(diagnostic_record, diagnostic_stream, diagnostics_left);
        outputs.forget(&population);
        population.close();
        copy_records(ion_record, ion_table, -1);
        outputs.forget(&ion_table);
        ion_table.close();
    }

    // End: "finish" and whatever else the console and standard error got.
    outputs.copy_lines(console_record, console, -1);
    outputs.copy_lines(diagnostic_record, diagnostic_stream, -1);
    close_or_die(control, "depsiu3ions.inp");
    listing.close();

    std::FILE* report = std::fopen(argv[4], "w");
    if (report == nullptr) die(argv[4]);
    std::fprintf(report, "excluded_wall_ns=%lld excluded_cpu_ns=%lld\n", harness.wall_ns, harness.cpu_ns);
    std::fclose(report);
    return 0;
}
