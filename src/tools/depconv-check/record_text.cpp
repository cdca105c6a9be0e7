/*
 * Fetches the text that findings quote from the checked files, and tells from a file's first bytes
 * whether it is something other than text. Each record lookup opens the file anew in an inspecting
 * unit table of its own and counts records from 1, so lookups share no position and can come in
 * any order. The place functions all start from place_of_file. binary_hint matches the exact
 * strings that binary_kind returns, so a kind renamed in one must be renamed in the other.
 */
#include "tools/depconv-check/record_text.hpp"
#include "recio/units/unit_names.hpp"

#include <array>
#include <utility>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "recio/units/diagnostics.hpp"
#include "recio/units/units.hpp"
#include "tools/depconv-check/read_without_writing.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {
namespace {

constexpr int survey_unit = 2;

}  // namespace

std::string resolved_name(std::string_view name) { return recio::resolve_file_name(name).full; }

// Counts from record 1 and keeps the file's own numbering: with first = 3 two records are skipped
// and the next one read is number 3. Nothing is returned when reading stops before a filled record
// turns up.
std::optional<numbered_record> first_filled_record(std::string_view name, std::uint64_t first) {
    recio::unit_table units(inspecting());
    try {
        units.open_unit(survey_unit, name, recio::open_status::old);
        std::uint64_t number = 0;
        // Written as number + 1 < first because first - 1 would wrap around for 0; 0 and 1 both
        // skip nothing.
        for (; number + 1 < first; ++number) units.read_record(survey_unit);
        for (;;) {
            const std::string_view record = units.read_record(survey_unit);
            ++number;
            if (record.find_first_not_of(" \t") != std::string_view::npos)
                return numbered_record{number, std::string(record)};
        }
    } catch (const recio::run_stopped&) {
        return std::nullopt;  // the end of the file
    }
}

record_place place_of_record(std::string_view name, std::uint64_t number) {
    record_place place = place_of_file(name);
    place.record = number;
    // Record 0 stands for no record, so the file is not opened and the place has no text.
    if (number == 0) return place;
    recio::unit_table units(inspecting());
    std::uint64_t read = 0;
    try {
        units.open_unit(survey_unit, name, recio::open_status::old);
        std::string_view record;
        while (read < number) {
            if (!units.read_record_or_end(survey_unit, record)) break;
            ++read;
        }
        if (read == number) {
            place.text = std::string(record);
            return place;
        }
    } catch (const recio::run_stopped&) {
        // unreadable: the place without its text
        return place;
    }
    // The file ended early: asked for record 12 of a file of 9, the place is past the end, after
    // record 9.
    return place_after_last(name, read);
}

record_place place_of_file(std::string_view name) {
    record_place place;
    place.file = given_name(name);
    return place;
}

record_place place_after_last(std::string_view name, std::uint64_t records) {
    record_place place = place_of_file(name);
    place.record = records;
    place.past_end = true;
    return place;
}

record_place place_of_stop(std::string_view name, std::uint64_t records, int status) {
    // With no record read there is none to quote, even when the status is not the end of the file.
    if (status == recio::failure::end_of_file || records == 0) return place_after_last(name, records);
    return place_of_record(name, records);
}

std::string binary_kind(std::string_view name) {
    const std::string path = resolved_name(name);
    if (path.empty()) return {};
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here forever.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return {};
    // Only a regular file is looked at: bytes taken from a pipe would be
    // lost to the reading that follows.
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return {};
    }
    std::array<unsigned char, 4096> head{};
    const ssize_t length = ::read(descriptor, head.data(), head.size());
    ::close(descriptor);
    if (length <= 0) return {};
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), static_cast<std::size_t>(length));

    struct signature {
        std::string_view magic;
        std::size_t offset;
        const char* kind;
    };
    // The lengths are given because the xz magic ends in a NUL, which a length taken from the
    // literal would drop. The split literals keep "7" and "E" out of the hex escapes before them.
    static constexpr std::string_view gzip_magic("\x1F\x8B", 2), zstd_magic("\x28\xB5\x2F\xFD", 4),
        xz_magic(
            "\xFD"
            "7zXZ\0",
            6),
        elf_magic(
            "\x7F"
            "ELF",
            4),
        png_magic("\x89PNG\r\n\x1A\n", 8), hdf5_magic("\x89HDF\r\n\x1A\n", 8), zip_magic("PK\x03\x04", 4);
    const signature signatures[] = {
        {gzip_magic, 0, "gzip data"}, {"BZh", 0, "bzip2 data"},      {xz_magic, 0, "xz data"},
        {zstd_magic, 0, "zstd data"}, {zip_magic, 0, "zip archive"}, {"ustar", 257, "tar archive"},
        {elf_magic, 0, "ELF binary"}, {png_magic, 0, "PNG image"},   {hdf5_magic, 0, "HDF5 data"},
        {"%PDF-", 0, "PDF document"},
    };
    for (const signature& s : signatures) {
        // A head too short for the signature is passed over: tar needs 257 + 5 = 262 bytes. This
        // also keeps substr from throwing on an offset past the end.
        if (s.offset + s.magic.size() > bytes.size()) continue;
        if (bytes.substr(s.offset, s.magic.size()) != s.magic) continue;
        // "BZh" begins words too: bzip2 goes on with the block size digit
        // and its block magic.
        if (s.magic == "BZh" &&
            (bytes.size() < 10 || bytes.substr(4, 6) != std::string_view("\x31\x41\x59\x26\x53\x59", 6)))
            continue;
        return s.kind;
    }
    // Tested last, since the formats above may hold NUL bytes too and would lose their more exact
    // name. Only the bytes read into head count.
    if (bytes.find('\0') != std::string_view::npos) return "data with NUL bytes";
    return {};
}

std::string binary_hint(std::string_view kind) {
    for (const auto& [compressed, tool] : {std::pair<std::string_view, std::string_view>{"gzip data", "gzip"},
                                           {"bzip2 data", "bzip2"},
                                           {"xz data", "xz"},
                                           {"zstd data", "zstd"}})
        if (kind == compressed)
            return "decompress it first (" + std::string(tool) + " -d) and name the text file in its place";
    if (kind == "zip archive" || kind == "tar archive") return "unpack it first and name the text file it holds";
    return "depconv reads text files only";
}

}  // namespace check
