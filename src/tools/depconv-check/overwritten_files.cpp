#include "tools/depconv-check/overwritten_files.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <cstddef>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "recio/units/unit_names.hpp"
#include "tools/depconv-check/record_text.hpp"
#include "tools/depconv-check/text.hpp"

namespace check {

struct named_file {
    std::string role;
    std::uint64_t control_record;       // the record of the control file that names it (0: none)
    std::string given;                  // as the record gives it
    std::filesystem::path full;         // absolute, as the open resolves it
    std::optional<struct stat> status;  // when the file exists
};

namespace {

// Where an open of the name reaches: the absolute name the open resolves
// (recio's own rule), keyed by the real path of its directory and its last
// name, which is what a created file and an existing one share. A name the
// open cannot resolve (blank, "~/" without HOME) stops the run there: it
// names no file, and `full` stays empty.
named_file resolved(std::string role, std::string given, std::uint64_t control_record = 0) {
    named_file file{std::move(role), control_record, given, {}, std::nullopt};
    const recio::resolved_file_name name = recio::resolve_file_name(given);
    if (name.failure != 0) return file;
    const std::size_t slash = name.full.rfind('/');
    const std::string directory = slash == 0 ? "/" : name.full.substr(0, slash);
    if (char* real = ::realpath(directory.c_str(), nullptr)) {
        std::string key = real;
        std::free(real);
        if (key.back() != '/') key.push_back('/');
        file.full = key + name.full.substr(slash + 1);
    } else {
        file.full = name.full;  // the open finds no such directory (29)
    }
    struct stat st;
    if (::stat(name.full.c_str(), &st) == 0) file.status = st;
    return file;
}

// Two names of one file: the same device and inode where both exist, else
// the same absolute name. A blank name stops the run at its open.
bool same_file(const named_file& a, const named_file& b) {
    if (a.full.empty() || b.full.empty()) return false;
    if (a.status && b.status) return a.status->st_dev == b.status->st_dev && a.status->st_ino == b.status->st_ino;
    return a.full == b.full;
}

struct file_identity {
    dev_t device;
    ino_t inode;
    bool operator==(const file_identity&) const = default;
};
struct identity_hash {
    std::size_t operator()(const file_identity& id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15u ^
                                          static_cast<std::uint64_t>(id.device));
    }
};

// Memory that only grows, in blocks of 1 MiB (a larger piece gets a block of
// its own), given back all at once with the arena.
class block_arena {
public:
    void* allocate(std::size_t bytes, std::size_t alignment) {
        std::size_t at = (used_ + alignment - 1) / alignment * alignment;
        if (blocks_.empty() || at + bytes > block_size) {
            if (bytes > block_size / 4) {
                blocks_.insert(blocks_.begin(), std::make_unique<std::byte[]>(bytes));
                return blocks_.front().get();
            }
            blocks_.push_back(std::make_unique<std::byte[]>(block_size));
            at = 0;
        }
        used_ = at + bytes;
        return blocks_.back().get() + at;
    }
    // A copy of the text in the arena, as long as the arena lives.
    std::string_view copy(std::string_view text) {
        char* const to = static_cast<char*>(allocate(text.size(), 1));
        std::memcpy(to, text.data(), text.size());
        return {to, text.size()};
    }

private:
    static constexpr std::size_t block_size = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t used_ = 0;
};

// The allocator of the containers that live in a block_arena; what they
// give back stays in the arena until it goes.
template <typename T>
struct arena_allocator {
    using value_type = T;
    block_arena* arena;
    explicit arena_allocator(block_arena& owner) : arena(&owner) {}
    template <typename U>
    arena_allocator(const arena_allocator<U>& other) : arena(other.arena) {}
    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) {}
    template <typename U>
    bool operator==(const arena_allocator<U>& other) const {
        return arena == other.arena;
    }
};

}  // namespace

// The files written so far, in the order depconv writes them: the listing,
// then each file set's population file and ion table. same_file takes an
// input for an earlier output by identity when both exist, else by name, so
// the first written file it takes is the first of: the file of the input's
// identity, and the file of its name that did not exist (an input that
// exists); the first file of its name (one that does not). Each file set
// then costs a few lookups, whatever the number of file sets before it.
// Written file i is the listing for i = 0, else file set (i + 1) / 2's
// population file (i odd) or ion table (i even).
struct written_index {
    struct by_name_entry {
        std::size_t first = none;            // the first written file of the name
        std::size_t first_not_found = none;  // the first of them that did not exist
    };
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::string directory_prefix;  // the working directory and "/"
    // The index lives as long as the check and only grows: its nodes come
    // from large blocks of their own, so that they do not split the memory
    // that each file set's readers take and give back.
    block_arena arena;
    std::size_t files = 0;
    std::unordered_map<file_identity, std::size_t, identity_hash, std::equal_to<file_identity>,
                       arena_allocator<std::pair<const file_identity, std::size_t>>>
        by_identity{16, identity_hash(), std::equal_to<file_identity>(),
                    arena_allocator<std::pair<const file_identity, std::size_t>>(arena)};
    // The names are copies in the arena.
    std::unordered_map<std::string_view, by_name_entry, std::hash<std::string_view>, std::equal_to<std::string_view>,
                       arena_allocator<std::pair<const std::string_view, by_name_entry>>>
        by_name{16, std::hash<std::string_view>(), std::equal_to<std::string_view>(),
                arena_allocator<std::pair<const std::string_view, by_name_entry>>(arena)};

    // The key of an absolute name: without the working directory in front
    // (the outputs of a grid are mostly named below it), which keeps it
    // short. Names outside it keep their "/", so no two names meet.
    std::string_view name_key(const std::filesystem::path& full) const {
        const std::string_view text = full.native();
        if (!directory_prefix.empty() && text.size() > directory_prefix.size() &&
            text.compare(0, directory_prefix.size(), directory_prefix) == 0)
            return text.substr(directory_prefix.size());
        return text;
    }

    // The next file written (the listing first, then the outputs in order).
    void add(const named_file& file) {
        const std::size_t index = files++;
        if (file.full.empty()) return;
        if (file.status) by_identity.try_emplace(file_identity{file.status->st_dev, file.status->st_ino}, index);
        const std::string_view name = name_key(file.full);
        auto named = by_name.find(name);
        if (named == by_name.end()) named = by_name.emplace(arena.copy(name), by_name_entry{}).first;
        by_name_entry& entry = named->second;
        if (entry.first == none) entry.first = index;
        if (!file.status && entry.first_not_found == none) entry.first_not_found = index;
    }

    // The first written file that same_file takes for `input` (none: no such file).
    std::size_t first_same(const named_file& input) const {
        if (input.full.empty()) return none;
        std::size_t first = none;
        const auto named = by_name.find(name_key(input.full));
        if (input.status) {
            const auto found = by_identity.find(file_identity{input.status->st_dev, input.status->st_ino});
            if (found != by_identity.end()) first = found->second;
            if (named != by_name.end()) first = std::min(first, named->second.first_not_found);
        } else if (named != by_name.end()) {
            first = named->second.first;
        }
        return first;
    }

    static std::string role(std::size_t index) {
        if (index == 0) return "the listing";
        return std::string(index % 2 == 1 ? "the population file" : "the ion table") + " of file set " +
               decimal(static_cast<std::int64_t>((index + 1) / 2));
    }
};

written_files::written_files() : written_(std::make_unique<written_index>()) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (!error && directory.is_absolute()) written_->directory_prefix = (directory / "").lexically_normal().native();
    written_->add(resolved("the listing", "comp.lst"));
}
written_files::~written_files() = default;

bool written_files::report_file_set(const run::run_tables& tables, int file_set, std::uint64_t first_name_record,
                                    section& findings) {
    const named_file control = resolved("the control file", "depsiu3ions.inp");
    const named_file departure = resolved("the departure file", given_name(tables.FILEIN), first_name_record);
    const named_file model = resolved("the model file", given_name(tables.FILE29), first_name_record + 1);
    const named_file population = resolved("the population file", given_name(tables.FILEOUT), first_name_record + 2);
    const named_file ion_table = resolved("the ion table", given_name(tables.FILEION), first_name_record + 3);
    // The finding points at the control-file record that names the file.
    auto naming = [](const named_file& file) { return place_of_record("depsiu3ions.inp", file.control_record); };

    bool reads_own_output = false;
    for (const named_file* input : {&departure, &model}) {
        const std::size_t earlier = written_->first_same(*input);
        if (earlier != written_index::none) {
            reads_own_output = true;
            findings.warn("reads-own-output", naming(*input),
                          input->role + " " + check::quoted(input->given) + " is " + written_->role(earlier) +
                              ", which depconv writes before it reads this: it reads that output, not the file "
                              "as it is now");
        }
    }
    for (const named_file* output : {&population, &ion_table})
        for (const named_file* input : {&control, &departure, &model})
            if (same_file(*output, *input))
                findings.warn("overwrites-input", naming(*output),
                              output->role + " " + check::quoted(output->given) + " is the same file as " +
                                  input->role + ": depconv overwrites it");
    if (same_file(population, ion_table))
        findings.warn("overwrites-output", naming(ion_table),
                      "the ion table " + check::quoted(ion_table.given) +
                          " is the same file as the population file: the ion table overwrites it");

    // The roles of the written files follow from their order: the file sets
    // come one by one.
    assert(static_cast<std::size_t>(file_set) == (written_->files + 1) / 2);
    (void)file_set;
    written_->add(population);
    written_->add(ion_table);
    return reads_own_output;
}

}  // namespace check
