#pragma once
// Where a folder or file of a request lies. A path the caller names, the workspace root itself
// and the user's own folders are used as given, links followed. A path the sidecar joins onto
// the workspace root by a name of its own (the workspace's settings folder and what lies below
// it) comes with the repository, which can ship any of those names as a link: such a place is
// opened relative to the root's descriptor and used only when what was opened lies inside the
// root (inside.h), so the check is on the folder that is then read. A link that leads out of the
// root fails with kOutsideFolder, which readers take as they take a folder that is absent.
// Blocking; for work threads.

#include <filesystem>
#include <optional>
#include <system_error>

#include "infra/fs/folder.h"

namespace infra::fs {

class Place {
 public:
  // `path`, used as given. Implicit: a path the caller names is a place as it stands.
  Place(std::filesystem::path path) : path_(std::move(path)) {}  // NOLINT

  // `root / relative` (`relative` names nothing above itself), used only where it lies inside
  // `root`. An empty root is the working folder.
  static Place below(const std::filesystem::path& root, const std::filesystem::path& relative);

  // The whole path, as joined: what messages show.
  const std::filesystem::path& path() const { return path_; }

  // The place of `name` in this folder, under the same rule.
  Place operator/(const std::filesystem::path& name) const;

  // The folder that holds this place's file: under the same rule, the root itself as given.
  Place holder() const;

  // The folder at this place, open. Errors: the system's (ENOENT, ENOTDIR, ...) and, for a
  // place below a root that leads out of it, kOutsideFolder.
  std::optional<OpenFolder> open(std::error_code& error) const;

  // True when this place opens as a folder.
  bool is_folder() const;

  bool operator==(const Place&) const = default;

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> root_;  // set: below that root
  std::filesystem::path relative_;
};

}  // namespace infra::fs
