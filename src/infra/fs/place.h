#pragma once
// Where a folder or file of a request lies, and how far the links read through it may lead
// (inside.h). The user's own folders, and a folder a request names outside the workspace, are
// used as given: links followed wherever they lead. A workspace's folders are bounded by the
// workspace root: a path the sidecar joins onto the root by a name of its own (the workspace's
// settings folder and what lies below it) comes with the repository, which can ship any of
// those names as a link, so it is opened relative to the root's descriptor and used only when
// what was opened lies inside the root. A folder a request names whose name lies under the root
// (as given, or through another name of the root) is held to the root the same way; one named
// elsewhere is the user's own, opened as given. Every file and folder read through such a place
// is then read only where its real path lies inside the root. A link that leads out of the root
// fails with kOutsideFolder, which readers of a named place take as they take a folder that is
// absent. Blocking; for work threads.

#include <filesystem>
#include <optional>
#include <system_error>

#include "infra/fs/folder.h"

namespace infra::fs {

class Place {
 public:
  // `path`, used as given, reaching anywhere. Implicit: a folder of the user's own is a place
  // as it stands.
  Place(std::filesystem::path path) : path_(std::move(path)) {}  // NOLINT

  // `root / relative` (`relative` names nothing above itself; empty: the root itself), used
  // only where it lies inside `root`, and bounded by it. An empty root is the working folder.
  static Place below(const std::filesystem::path& root, const std::filesystem::path& relative);

  // `path` as a request names it. With a `workspace_root` under which its name lies (made
  // absolute against the working folder and compared component by component, ".." steps taken
  // by name), it is the place below the root of that name; so it is when a leading part of its
  // name leads into the root through the user's own names (the root's real path, a link of the
  // user's to it or into it). Otherwise it is used as given, reaching anywhere.
  static Place named(const std::filesystem::path& path,
                     const std::optional<std::filesystem::path>& workspace_root);

  // The whole path, as joined: what messages show.
  const std::filesystem::path& path() const { return path_; }

  // The place of `name` in this folder, under the same rule.
  Place operator/(const std::filesystem::path& name) const;

  // The folder that holds this place's file, under the same rule.
  Place holder() const;

  // The folder at this place, open, with its reach. Errors: the system's (ENOENT, ENOTDIR,
  // ...) and, for a place below a root that leads out of it, kOutsideFolder.
  std::optional<OpenFolder> open(std::error_code& error) const;

  // True when this place opens as a folder.
  bool is_folder() const;

  // open(), the folder and its missing parents made first. A place used as given is made as
  // given (links followed); below a root, the root is made as given and every name below it
  // inside it (make_folder_inside), so nothing is made past a link that leads out of it.
  std::optional<OpenFolder> make(std::error_code& error) const;

  bool operator==(const Place&) const = default;

 private:
  enum class Rule : unsigned char { given, below, named };
  std::optional<OpenFolder> open_place(std::error_code& error, bool make) const;
  std::filesystem::path path_;
  Rule rule_ = Rule::given;
  std::filesystem::path root_;      // Rule::below and a named place with a workspace root
  std::filesystem::path relative_;  // Rule::below
  bool has_root_ = false;
};

}  // namespace infra::fs
