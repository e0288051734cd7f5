#include "infra/local_data.h"

#include <cstdlib>

namespace infra {

namespace fs = std::filesystem;

fs::path local_data_dir() {
  const char* home = std::getenv("HOME");
  const bool has_home = home != nullptr && *home != '\0';
#ifdef __APPLE__
  if (has_home) return fs::path(home) / "Library" / "Application Support";
#else
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (has_home) return fs::path(home) / ".local" / "share";
#endif
  return fs::path(".");
}

fs::path app_data_dir() { return local_data_dir() / "corvane-orvik"; }

}  // namespace infra
