#include "infra/fs/place.h"

#include "infra/fs/inside.h"

namespace infra::fs {

namespace stdfs = std::filesystem;

namespace {

const stdfs::path& or_working_folder(const stdfs::path& root) {
  static const stdfs::path kWorking(".");
  return root.empty() ? kWorking : root;
}

}  // namespace

Place Place::below(const stdfs::path& root, const stdfs::path& relative) {
  Place place(relative.empty() ? root : root / relative);
  place.rule_ = Rule::below;
  place.root_ = root;
  place.relative_ = relative;
  place.has_root_ = true;
  return place;
}

Place Place::named(const stdfs::path& path, const std::optional<stdfs::path>& workspace_root) {
  Place place(path);
  place.rule_ = Rule::named;
  if (workspace_root) {
    place.root_ = *workspace_root;
    place.has_root_ = true;
  }
  return place;
}

Place Place::operator/(const stdfs::path& name) const {
  if (rule_ == Rule::below) return below(root_, relative_ / name);
  Place place(path_ / name);
  place.rule_ = rule_;
  place.root_ = root_;
  place.has_root_ = has_root_;
  return place;
}

Place Place::holder() const {
  if (rule_ == Rule::below) return below(root_, relative_.parent_path());
  Place place(holding_folder(path_));
  place.rule_ = rule_;
  place.root_ = root_;
  place.has_root_ = has_root_;
  return place;
}

std::optional<OpenFolder> Place::open(std::error_code& error) const {
  if (rule_ == Rule::given) return open_given_folder(path_, error);
  if (rule_ == Rule::named) {
    std::optional<OpenFolder> root;
    if (has_root_) {
      std::error_code root_error;
      root = open_bounding_folder(or_working_folder(root_), root_error);
    }
    return open_given_folder(path_, error, root ? &*root : nullptr);
  }
  std::optional<OpenFolder> root = open_bounding_folder(or_working_folder(root_), error);
  if (!root || relative_.empty()) return root;
  return open_folder_inside(*root, relative_, error);
}

bool Place::is_folder() const {
  std::error_code error;
  return open(error).has_value();
}

}  // namespace infra::fs
