#include "feature/presentation/pptx.h"

#include <fcntl.h>

#include <cstdio>
#include <random>

#include "feature/content/lenient.h"
#include "infra/bound.h"
#include "infra/fs/file_io.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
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

std::error_code write_new_file(const fs::path& path, std::string_view text) {
  std::error_code error;
  infra::fs::UniqueFd fd = infra::fs::open_file(path, kCreateNew, error);
  if (error) return error;
  if (std::error_code e = infra::fs::write_all(fd.get(), text)) {
    (void)fd.close();
    std::remove(path.c_str());
    return e;
  }
  return fd.close();
}

// "deck.payload.json" taken: "deck.payload.3f9a0c1e.json" beside it.
fs::path unique_sibling(const fs::path& taken, std::mt19937_64& random) {
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, "%08llx", static_cast<unsigned long long>(random() & 0xffffffffu));
  fs::path name = taken.filename();
  const std::string base = name.string().substr(0, name.string().size() - std::string(".json").size());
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
  std::error_code ignored;
  fs::remove(path_, ignored);
}

infra::Result<fs::path> create_payload_file(const fs::path& output_path, std::string_view text) {
  const fs::path wanted = payload_file_path(output_path);
  std::error_code error = write_new_file(wanted, text);
  if (!error) return wanted;
  if (error != std::errc::file_exists) return AppError::internal(error.message());
  // Someone else's file holds the name: leave it be and write beside it.
  std::mt19937_64 random{std::random_device{}()};
  for (int i = 0; i < kUniqueNameTries; ++i) {
    fs::path candidate = unique_sibling(wanted, random);
    error = write_new_file(candidate, text);
    if (!error) return candidate;
    if (error != std::errc::file_exists) return AppError::internal(error.message());
  }
  return AppError::internal(error.message());
}

infra::Status render_pptx_via_python(const infra::process::ProcessSupervisor& supervisor,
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
  CORVANE_ASSIGN_OR_RETURN(fs::path payload_path, create_payload_file(output_path, text));
  JsonCleanup cleanup(payload_path);

  // A file left at the output path by an earlier export must not pass for this one's.
  const std::optional<infra::fs::FileStamp> before = infra::fs::regular_file_stamp(output_path);
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult run,
      supervisor.run_tracked(*program, {output_path, payload_path.string()}, std::nullopt, {},
                             infra::process::OutputKeep::result(kRendererAnswerCap), limit,
                             std::move(cancel)));
  if (!run.success) {
    return AppError::internal(infra::process::failure_message(run, "presentation renderer failed"));
  }
  std::string_view out = infra::codec::trim(run.stdout_text);
  if (out.empty()) return AppError::internal("presentation renderer returned empty output");
  infra::Result<nlohmann::json> reply = infra::codec::parse_json(out);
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
