#include "rpc/commands/export/export.h"

#include <system_error>

#include "feature/app_context.h"
#include "feature/export/export.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/local_data.h"

namespace rpc::commands::export_ {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using nlohmann::json;

const codec::Record<ExportParams>& ExportParams::record() {
  static const codec::Record<ExportParams> r{"ExportParams", {
      codec::optional("output_path", &ExportParams::output_path),
  }};
  return r;
}

fs::path default_export_path() { return infra::app_data_dir() / "export.json"; }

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

Result<json> ExportDatabaseCommand::run(ExportParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(json document, feature::export_::export_all(*context.database));
  const fs::path target = p.output_path ? fs::path(*p.output_path) : default_export_path();
  // A NUL byte would cut the path short at the system call and write somewhere else.
  if (codec::holds_nul(target.native())) {
    return AppError::export_error("path contains a NUL byte");
  }
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return AppError::export_error(ec.message());
  }
  const std::string text = codec::to_pretty(document);
  CORVANE_ASSIGN_OR_RETURN(fs::path file, write_target(target));
  if (auto outcome = infra::fs::replace_file(file, text)) {
    return AppError::export_error(outcome.error.message());
  }
  return json{{"exported_to", codec::path_text(target)}};
}

}  // namespace rpc::commands::export_
