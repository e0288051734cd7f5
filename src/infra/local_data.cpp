/*
 * Picks base folders from the environment on each call and builds the application's paths on them,
 * touching no file. Only home_folder() also asks the account database; local_data_dir() ends at
 * "." instead, so the two can disagree when HOME is unset.
 */
#include "infra/local_data.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace infra {

std::filesystem::path local_data_dir() {
  const char* home = std::getenv("HOME");
  const bool has_home = home != nullptr && *home != '\0';
#ifdef __APPLE__
  if (has_home) return std::filesystem::path(home) / "Library" / "Application Support";
#else
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
  if (has_home) return std::filesystem::path(home) / ".local" / "share";
#endif
  return std::filesystem::path(".");
}

std::filesystem::path app_data_dir() { return local_data_dir() / "corvane-orvik"; }

fs::Place workspace_place(const std::filesystem::path& root, const std::filesystem::path& relative) {
  return fs::Place::below(root, std::filesystem::path(".orvikflow") / relative);
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 where the system names no limit, so 16384 bytes stand in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  // A missing account is no error to getpwuid_r: it returns 0 and leaves `found` null, so both are
  // checked.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace infra
