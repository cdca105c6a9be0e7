// Name resolution: the file name handed to open_unit as the system will
// see it, an absolute path.
#include "recio/units/unit_names.hpp"
#include "recio/units/units.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <utility>

#include "recio/units/diagnostics.hpp"

namespace recio {
namespace {

constexpr std::size_t name_limit = 4096;

}  // namespace

resolved_file_name resolve_file_name(std::string_view name) {
    // Leading blanks, trailing blanks and trailing NULs are not part of it.
    std::size_t first = 0;
    while (first < name.size() && name[first] == ' ') ++first;
    std::size_t last = name.size();
    while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\0')) --last;
    std::string_view given = name.substr(first, last - first);
    // A NUL inside the name cannot reach the system as part of a path.
    if (given.empty() || given.find('\0') != std::string_view::npos) return {{}, failure::file_name_error};

    std::string full;
    if (given.size() >= 2 && given[0] == '~' && given[1] == '/') {
        // Without a home directory "~/" would become "/": the name cannot
        // be resolved.
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return {{}, failure::file_name_error};
        full = home;
        full.append(given.substr(1));
    } else {
        full.assign(given);
    }
    if (full.empty() || full[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return {{}, errno == ENOMEM ? failure::out_of_memory : failure::working_directory};
        std::string absolute = cwd;
        std::free(cwd);
        absolute.push_back('/');
        absolute.append(full);
        full = std::move(absolute);
    }
    if (full.size() > name_limit) return {{}, failure::file_name_error};
    return {std::move(full), 0};
}

std::string unit_table::resolve_name(int unit, std::string_view name) {
    resolved_file_name resolved = resolve_file_name(name);
    if (resolved.failure != 0) fail_with(resolved.failure, unit, {}, 0);
    return std::move(resolved.full);
}

}  // namespace recio
