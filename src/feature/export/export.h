#pragma once
// The export document of the database: every schema document and every preference.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/result.h"

namespace infra::storage::sqlite {
class Database;
}  // namespace infra::storage::sqlite

namespace feature::export_ {

// {"exported_at", "preferences", "schemas", "version"}: every schema, newest first, and every
// preference whose value parses. Schemas and preferences are read apart, not as one snapshot.
infra::Result<nlohmann::json> export_all(infra::storage::sqlite::Database& db);

// "export.json" in the application's local data folder, beside the default database.
std::filesystem::path default_export_path();

// Writes the export document as pretty JSON to `output_path` (absent: default_export_path())
// and returns the path written as given. The file's content is replaced and the file itself
// kept (owner, mode, hard links; see fs::replace_content): where a new file can take its place,
// a failure (Export, with the system's text) leaves the previous content; a file in a folder
// that takes no new file, or with other hard links, is written in place, and a failure there
// may leave part. A link at the path stays a link and the file it names is written; missing
// folders on the way are created; a path holding a NUL byte is refused with "path contains a
// NUL byte".
infra::Result<std::filesystem::path> export_to_file(infra::storage::sqlite::Database& db,
                                                    const std::optional<std::string>& output_path);

}  // namespace feature::export_
