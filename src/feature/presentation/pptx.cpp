#include "feature/presentation/pptx.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "feature/content/lenient.h"
#include "infra/bound.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/file_turn.h"
#include "infra/log.h"
#include "infra/process/output.h"

namespace feature::presentation {
namespace {

namespace fs = std::filesystem;
using infra::AppError;

constexpr int kUniqueNameTries = 32;
// The renderer answers with a small status object on standard output.
constexpr std::size_t kRendererAnswerCap = 1 * infra::kMiB;

bool theme_applies(const std::optional<std::string>& theme) {
  return content::is_filled(theme) && *theme != "default";
}

// Open flags that create a new file only: an existing name, or a link there, is EEXIST.
constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

int lock_file(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Creates `path` new, takes its lock and only then fills it, so an unlocked file that begins as
// a payload file is never a live export's.
infra::fs::UniqueFd write_new_file(const fs::path& path, std::string_view text,
                                   std::error_code& error) {
  infra::fs::UniqueFd fd = infra::fs::open_file(path, kCreateNew, error);
  if (error) return {};
  // A file system without such locks leaves the file unlocked: then only another process's
  // export of the same deck could take it for a killed one's.
  (void)lock_file(fd.get(), LOCK_EX);
  if (std::error_code e = infra::fs::write_all(fd.get(), text)) {
    fd.reset();
    std::remove(path.c_str());
    error = e;
    return {};
  }
  return fd;
}

bool is_hex8(std::string_view text) {
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

constexpr std::string_view kJson = ".json";

// "deck.payload.json" or "deck.payload.3f9a0c1e.json" for the base "deck.payload".
bool is_payload_name(std::string_view name, std::string_view base) {
  if (!name.starts_with(base) || !name.ends_with(kJson) || name.size() < base.size() + kJson.size()) {
    return false;
  }
  std::string_view middle = name.substr(base.size(), name.size() - base.size() - kJson.size());
  return middle.empty() || (middle.size() == 9 && middle[0] == '.' && is_hex8(middle.substr(1)));
}

// How every payload file begins: compact JSON with sorted keys, the count's first digit next.
constexpr std::string_view kPayloadStart = R"({"slideCount":)";

// Removes `name` in the folder `dir` when it is a payload file no export holds: a regular file
// that begins as payload files do (someone else's file of that name is left be) and whose lock
// is free.
void remove_if_stale(int dir, const std::string& name) {
  infra::fs::UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || lock_file(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  char start[kPayloadStart.size() + 1];
  if (::pread(fd.get(), start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) return;
  const char digit = start[kPayloadStart.size()];
  if (std::string_view(start, kPayloadStart.size()) != kPayloadStart || digit < '0' || digit > '9') return;
  // Still the file at that name, not one made anew since it was opened.
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return;
  }
  (void)::unlinkat(dir, name.c_str(), 0);
}

// "deck.payload.json" taken: "deck.payload.3f9a0c1e.json" beside it.
fs::path unique_sibling(const fs::path& taken, std::mt19937_64& random) {
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%08llx", static_cast<unsigned long long>(random() & 0xffffffffu));
  fs::path name = taken.filename();
  const std::string base = name.string().substr(0, name.string().size() - kJson.size());
  return taken.parent_path() / (base + "." + suffix + ".json");
}

}  // namespace

fs::path payload_file_path(const fs::path& output_path) {
  fs::path out = output_path;
  // An extension is what follows the last dot of the name, unless the name only begins with one.
  const std::string name = output_path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") {
    out.replace_filename(name + ".payload.json");
  } else {
    out.replace_filename(name.substr(0, dot) + ".payload.json");
  }
  return out;
}

std::string payload_file_text(const PresentationPayload& payload,
                              const std::optional<std::string>& visual_theme) {
  nlohmann::json value = infra::codec::encode_json(payload);
  if (theme_applies(visual_theme)) value["visualTheme"] = *visual_theme;
  return infra::codec::to_compact(value);
}

JsonCleanup::~JsonCleanup() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

infra::Result<JsonCleanup> create_payload_file(const fs::path& output_path, std::string_view text) {
  const fs::path wanted = payload_file_path(output_path);
  std::error_code error;
  infra::fs::UniqueFd lock = write_new_file(wanted, text, error);
  if (!error) return JsonCleanup(wanted, std::move(lock));
  if (error != std::errc::file_exists) return AppError::internal(error.message());
  // Someone else's file holds the name: leave it be and write beside it.
  std::mt19937_64 random{std::random_device{}()};
  for (int i = 0; i < kUniqueNameTries; ++i) {
    fs::path candidate = unique_sibling(wanted, random);
    lock = write_new_file(candidate, text, error);
    if (!error) return JsonCleanup(candidate, std::move(lock));
    if (error != std::errc::file_exists) return AppError::internal(error.message());
  }
  return AppError::internal(error.message());
}

void remove_stale_payload_files(const fs::path& output_path) {
  const fs::path wanted = payload_file_path(output_path);
  const fs::path folder = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
  const std::string name = wanted.filename().string();
  const std::string_view base = std::string_view(name).substr(0, name.size() - kJson.size());
  std::error_code error;
  infra::fs::UniqueFd dir = infra::fs::open_file(folder, O_RDONLY | O_DIRECTORY, error);
  if (error) return;
  std::optional<infra::fs::Listing> listing =
      infra::fs::list_folder(folder, error, {.types = infra::fs::EntryTypes::listed});
  if (!listing) return;
  for (const infra::fs::FolderEntry& entry : listing->entries) {
    using infra::fs::EntryType;
    const bool may_be_file = entry.type == EntryType::file || entry.type == EntryType::unknown;
    if (may_be_file && is_payload_name(entry.name, base)) remove_if_stale(dir.get(), entry.name);
  }
}

infra::Status render_pptx_via_python(const infra::process::ProcessSupervisor& supervisor,
                                     infra::exec::KeyedLocks& output_locks,
                                     const std::string& renderer_path,
                                     const std::string& output_path,
                                     const PresentationPayload& payload,
                                     const std::optional<std::string>& visual_theme,
                                     std::stop_token cancel, std::chrono::milliseconds limit) {
  std::optional<std::string> program = infra::codec::existing_absolute(renderer_path);
  if (!program) return AppError::invalid_params(std::string(kRendererNotFound) + renderer_path);
  const std::string text = payload_file_text(payload, visual_theme);
  const fs::path parent = fs::path(output_path).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return AppError::internal(error.message());
  }
  // One export of a file at a time, whatever name reaches it, or a neighbour's write would pass
  // for this one's: within the process and across processes (another sidecar of the user's).
  std::error_code unlocked;
  std::optional<infra::fs::FileTurn> turn = infra::fs::take_file_turn(
      infra::fs::default_lock_folder(), output_locks, output_path, cancel, unlocked);
  if (!turn) return AppError::internal(infra::process::kProcessCancelled);
  if (unlocked) {
    infra::log::warn("pptx export not locked against other processes",
                     {{"path", output_path}, {"error", unlocked.message()}});
  }
  remove_stale_payload_files(output_path);
  CORVANE_ASSIGN_OR_RETURN(JsonCleanup payload_file, create_payload_file(output_path, text));

  // A file left at the output path by an earlier export must not pass for this one's.
  const std::optional<infra::fs::FileStamp> before = infra::fs::regular_file_stamp(output_path);
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult run,
      supervisor.run_tracked(*program, {output_path, payload_file.path().string()}, std::nullopt, {},
                             infra::process::OutputKeep::result(kRendererAnswerCap), limit,
                             std::move(cancel)));
  if (!run.end.success()) {
    return AppError::internal(infra::process::failure_message(run, "presentation renderer failed"));
  }
  std::string_view out = infra::codec::trim(run.stdout_text);
  if (out.empty()) return AppError::internal("presentation renderer returned empty output");
  infra::Result<nlohmann::json> reply = infra::codec::parse_json(out, infra::codec::TextRules::peer);
  if (!reply.ok()) {
    return AppError::internal("invalid renderer JSON output: " + reply.error().message() +
                              "\n (stdout: " + infra::process::truncate_for_error(out) + ")");
  }
  if (reply->is_object()) {
    auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) {
      return AppError::internal(error->get<std::string>());
    }
  }
  const std::optional<infra::fs::FileStamp> after = infra::fs::regular_file_stamp(output_path);
  if (!after || after == before) {
    return AppError::internal("presentation renderer did not create " + output_path);
  }
  return infra::ok_status();
}

}  // namespace feature::presentation
