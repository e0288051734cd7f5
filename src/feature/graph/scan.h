#pragma once
// The workspace code-graph scan: walks one folder and gathers the symbols of every source file
// of a supported language into one CodeGraph. Keeps no state between calls and writes nothing.

#include <filesystem>

#include "feature/graph/model.h"
#include "feature/graph/parse_pool.h"
#include "infra/result.h"

namespace feature::graph::scan {

// Files of 1 to 512,000 bytes are parsed; others are left out.
inline constexpr std::uintmax_t kMaxParsedFileSize = 512000;

// Walks depth first (a folder before its contents, entries as the file system lists them,
// links not followed; a root that is a link to a folder is scanned), skipping hidden and
// ignored names, the root's own name included. The walk runs on the calling thread and lists
// the files; the pool's threads read, parse and extract them, and the results are joined in
// walk order, so the graph is the same whatever the number of threads. An unreadable file is
// a warning and is left out. Fails with InvalidParams "not a directory: {root}" (a root holding
// a NUL among them), or with Internal "scan task failed: {e}" when the walk or a
// parse job threw.
infra::Result<CodeGraph> scan_workspace_graph(const std::filesystem::path& root, ParsePool& pool);

}  // namespace feature::graph::scan
