#include "rpc/commands/veyra/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/uuid.h"
#include "infra/context.h"
#include "infra/local_data.h"
#include "infra/storage/provider.h"

namespace rpc::commands::veyra::export_ {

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

std::error_code last_error() { return {errno, std::system_category()}; }

// The file that a write through `path` would land in: symbolic links followed, a dangling one
// to the place it names, as open() itself resolves them.
Result<fs::path> write_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p;
    if (hops == kMaxLinks) return AppError::export_error(std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
    fs::path link = fs::read_symlink(p, ec);
    if (ec) return AppError::export_error(ec.message());
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
}

// TODO(fs): replaced by the shared file toolkit's atomic replace.
// Writes `bytes` to a fresh file beside `target` (created exclusively) and renames it over
// `target`; on failure the temporary file is removed and `target` is untouched.
std::error_code replace_file(const fs::path& target, std::string_view bytes) {
  const fs::path temp = target.parent_path() /
                        ("." + target.filename().string() + "." + codec::new_uuid_v4() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
  std::error_code error;
  for (std::size_t done = 0; done < bytes.size() && !error;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = last_error();
    else done += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = last_error();
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace

Result<json> ExportDatabaseCommand::execute(const json& params, const infra::AppContext& context,
                                            const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(ExportParams p, codec::decode_json<ExportParams>(params));
  CORVANE_ASSIGN_OR_RETURN(json document, context.storage->export_all());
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
  if (std::error_code ec = replace_file(file, text)) return AppError::export_error(ec.message());
  return json{{"exported_to", codec::path_text(target)}};
}

}  // namespace rpc::commands::veyra::export_
