// The version of depconv and its tools, set once in CMakeLists.txt
// (project()), and the git commit they were built from.
#pragma once

#include <string>
#include <string_view>

// "1.0.0".
std::string_view depconv_version();
// The short commit hash, followed by "-modified" when the files differed from
// it; empty when not built from a git checkout.
std::string_view depconv_commit();

// "<program> 1.0.0 (commit 0123456789ab)\n", without the parenthesis when
// there is no commit: the text of --version.
inline std::string version_text(std::string_view program) {
    std::string text(program);
    text.append(" ").append(depconv_version());
    if (!depconv_commit().empty()) text.append(" (commit ").append(depconv_commit()).append(")");
    text.append("\n");
    return text;
}
