#pragma once
// The names that every scan of a workspace leaves out, file or folder alike and at any level:
// build output, dependency folders, tool caches. Compared with the whole entry name, exactly.

#include <array>
#include <string_view>

namespace feature::analyzer {

inline constexpr std::array<std::string_view, 16> kIgnoredNames = {
    "node_modules", ".git",   "target", "dist",     "__pycache__", ".next",
    ".cache",       "build",  "out",    ".DS_Store", ".venv",      "vendor",
    "coverage",     ".turbo", ".parcel-cache",       ".pnpm-store",
};

}  // namespace feature::analyzer
