#include "infra/fs/place.h"

#include "infra/fs/inside.h"

namespace infra::fs {

namespace stdfs = std::filesystem;

Place Place::below(const stdfs::path& root, const stdfs::path& relative) {
  Place place(root / relative);
  place.root_ = root;
  place.relative_ = relative;
  return place;
}

Place Place::operator/(const stdfs::path& name) const {
  return root_ ? below(*root_, relative_ / name) : Place(path_ / name);
}

Place Place::holder() const {
  if (!root_) return Place(holding_folder(path_));
  const stdfs::path parent = relative_.parent_path();
  return parent.empty() ? Place(*root_) : below(*root_, parent);
}

std::optional<OpenFolder> Place::open(std::error_code& error) const {
  if (!root_) return OpenFolder::open(path_, error);
  std::optional<OpenFolder> root = OpenFolder::open(root_->empty() ? "." : *root_, error);
  if (!root) return std::nullopt;
  return open_folder_inside(*root, relative_, error);
}

bool Place::is_folder() const {
  std::error_code error;
  return open(error).has_value();
}

}  // namespace infra::fs
