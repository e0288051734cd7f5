#include "feature/export/export.h"

#include <system_error>
#include <vector>

#include "feature/preferences/store.h"
#include "feature/schema/store.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"
#include "infra/fs/file_io.h"
#include "infra/local_data.h"

namespace feature::export_ {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;

namespace {

// The file that a write through `path` would land in: symbolic links followed, a dangling one
// to the place it names, as open() itself resolves them.
Result<fs::path> write_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    if (hops == kMaxLinks) {
      return AppError::export_error(
          std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    }
    fs::path link = fs::read_symlink(p, ec);
    if (ec) return AppError::export_error(ec.message());
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
}

}  // namespace

infra::Result<nlohmann::json> export_all(infra::storage::sqlite::Database& db) {
  // Two reads in turn, as two operations: the document is not one snapshot.
  CORVANE_ASSIGN_OR_RETURN(std::vector<schema::SchemaRecord> schemas,
                           schema::list_schemas(db, std::nullopt));
  CORVANE_ASSIGN_OR_RETURN(nlohmann::json preferences, preferences::load_all(db));
  nlohmann::json schema_values = nlohmann::json::array();
  for (const auto& record : schemas) schema_values.push_back(infra::codec::encode_json(record));
  nlohmann::json document;
  document["version"] = "1.0";
  document["exported_at"] = infra::codec::now_rfc3339();
  document["schemas"] = std::move(schema_values);
  document["preferences"] = std::move(preferences);
  return document;
}

fs::path default_export_path() { return infra::app_data_dir() / "export.json"; }

Result<fs::path> export_to_file(infra::storage::sqlite::Database& db,
                                const std::optional<std::string>& output_path) {
  CORVANE_ASSIGN_OR_RETURN(nlohmann::json document, export_all(db));
  const fs::path target = output_path ? fs::path(*output_path) : default_export_path();
  // A NUL byte would cut the path short at the system call and write somewhere else.
  if (infra::codec::holds_nul(target.native())) {
    return AppError::export_error("path contains a NUL byte");
  }
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return AppError::export_error(ec.message());
  }
  const std::string text = infra::codec::to_pretty(document);
  CORVANE_ASSIGN_OR_RETURN(fs::path file, write_target(target));
  if (std::error_code error = infra::fs::replace_content(file, text)) {
    return AppError::export_error(error.message());
  }
  return target;
}

}  // namespace feature::export_
