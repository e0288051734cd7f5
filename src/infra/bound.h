#pragma once
// The one rule for what comes from outside (model replies, peers' messages, children's output,
// response bodies): a reader holds at most a stated bound of it, and past the bound it fails
// with "{what} exceeds {bound}", frees what it held and leaves the process serving.

#include <cstddef>
#include <string>
#include <string_view>

namespace infra {

inline constexpr std::size_t kKiB = 1024;
inline constexpr std::size_t kMiB = 1024 * kKiB;

// A catalog or configuration file (agents, tools, workflows, skills, plugins, API targets,
// mcp-servers.yaml, task files) is read only up to this size: no real one comes near it, and
// its record costs a multiple of its size once parsed.
inline constexpr std::size_t kCatalogFileBytes = 4 * kMiB;

// "{what} exceeds N MiB" (or "N KiB" for a bound that is no whole number of MiB).
std::string exceeds_message(std::string_view what, std::size_t bound_bytes);

// "{what} is larger than N MiB": a file refused by its size before it is read.
std::string larger_than_message(std::string_view what, std::size_t bound_bytes);

}  // namespace infra
