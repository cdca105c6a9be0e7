// File names as an open resolves them: the one rule, for the unit table's
// opens and for whoever must predict them (depconv-check).
#pragma once

#include <string>
#include <string_view>

namespace recio {

// The name handed to an open as the system will see it: blanks around it and
// trailing NULs dropped, "~/" taken below HOME, a relative name below the
// working directory. `full` is that absolute name; when the name cannot be
// resolved it is empty and `failure` says why: 43 for a blank name, a NUL
// inside it, "~/" while HOME is unset or empty, or a full name longer than
// 4096 bytes; 121 when the working directory cannot be had, 98 when memory
// for it cannot.
struct resolved_file_name {
    std::string full;
    int failure = 0;
};

resolved_file_name resolve_file_name(std::string_view name);

}  // namespace recio
