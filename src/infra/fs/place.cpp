#include "infra/fs/place.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/paths.h"
#include "infra/fs/inside.h"
#include "infra/fs/write_inside.h"

namespace infra::fs {

namespace stdfs = std::filesystem;

namespace {

const stdfs::path& or_working_folder(const stdfs::path& root) {
  static const stdfs::path kWorking(".");
  return root.empty() ? kWorking : root;
}

// The names of `path` made absolute against the working folder, "." steps left out and ".."
// steps taken by name; none when the working folder cannot be told.
std::optional<std::vector<std::string>> names_of(const stdfs::path& path) {
  std::error_code error;
  const stdfs::path absolute = stdfs::absolute(or_working_folder(path), error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (std::string_view name : codec::path_components(absolute.native())) {
    if (name == ".") continue;
    if (name == "..") {
      if (names.size() > 1) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  return names;
}

// What `path` names below `root`, by name alone ("" for the root itself); none when its name
// lies elsewhere.
std::optional<stdfs::path> name_below(const stdfs::path& path, const stdfs::path& root) {
  const auto names = names_of(path);
  const auto root_names = names_of(root);
  if (!names || !root_names || names->size() < root_names->size() ||
      !std::equal(root_names->begin(), root_names->end(), names->begin())) {
    return std::nullopt;
  }
  stdfs::path relative;
  for (std::size_t i = root_names->size(); i < names->size(); ++i) relative /= (*names)[i];
  return relative;
}

// What `path` names below the folder whose real path is `root_real`, when its name leads there
// through the user's own names (another name of the root, a link of the user's to it or into
// it): the path is resolved name by name as the system resolves it, links followed, until what
// is resolved lies at or below the root; the rest is then below the root, to be opened inside
// it. Every link followed on the way lies outside the root. None when the path never leads
// there, or something on the way is missing.
std::optional<stdfs::path> reached_below(const stdfs::path& path, const std::string& root_real) {
  constexpr int kMaxLinks = 40;  // as the system allows in one path
  if (codec::holds_nul(path.native())) return std::nullopt;
  std::error_code error;
  // ".." steps of the path itself are taken by name, as the name rule takes them.
  const stdfs::path absolute = stdfs::absolute(or_working_folder(path), error).lexically_normal();
  if (error) return std::nullopt;
  std::deque<std::string> pending;
  for (std::string_view name : codec::path_components(absolute.native())) {
    if (name != "/") pending.emplace_back(name);
  }
  std::string resolved = "/";
  int links = 0;
  // A step up from the root leaves it again.
  const auto inside = [&] {
    return lies_at_or_below(resolved, root_real) && (pending.empty() || pending.front() != "..");
  };
  while (!pending.empty() && !inside()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      resolved = stdfs::path(resolved).parent_path().native();
      continue;
    }
    const std::string next = (resolved == "/" ? "/" : resolved + "/") + name;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) {
      resolved = next;
      continue;
    }
    std::error_code link_error;
    const stdfs::path target = stdfs::read_symlink(next, link_error);
    if (link_error || ++links > kMaxLinks) return std::nullopt;
    const std::vector<std::string_view> names = codec::path_components(target.native());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (*it != "/") pending.emplace_front(*it);
    }
    if (target.is_absolute()) resolved = "/";
  }
  if (!inside()) return std::nullopt;
  stdfs::path relative = stdfs::path(resolved).lexically_relative(root_real);
  if (relative == ".") relative.clear();
  for (const std::string& name : pending) relative /= name;
  return relative;
}

// The folder at `path` and its missing parents, made as given.
bool make_as_given(const stdfs::path& path, std::error_code& error) {
  stdfs::create_directories(or_working_folder(path), error);
  return !error;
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

std::optional<OpenFolder> Place::open(std::error_code& error) const { return open_place(error, false); }

std::optional<OpenFolder> Place::make(std::error_code& error) const { return open_place(error, true); }

std::optional<OpenFolder> Place::open_place(std::error_code& error, bool make) const {
  if (rule_ == Rule::given) {
    if (make && !make_as_given(path_, error)) return std::nullopt;
    return open_given_folder(path_, error);
  }
  const stdfs::path& root_path = or_working_folder(root_);
  // Below the root by its name: held to the root, whatever its links lead to.
  std::optional<stdfs::path> relative;
  if (rule_ == Rule::below) {
    relative = relative_;
  } else if (has_root_) {
    relative = name_below(path_, root_path);
  }
  if (make && relative && !make_as_given(root_path, error)) return std::nullopt;
  std::optional<OpenFolder> root;
  std::error_code root_error;
  if (has_root_) root = open_bounding_folder(root_path, root_error);
  // Named through another name of the root: its real path, or a link of the user's to it.
  if (!relative && root && root->reach().kind == Reach::Kind::root && root->reach().root) {
    relative = reached_below(path_, *root->reach().root);
  }
  if (!relative) {
    if (make && !make_as_given(path_, error)) return std::nullopt;
    return open_given_folder(path_, error, root ? &*root : nullptr);
  }
  if (!root) {
    error = root_error;
    return std::nullopt;
  }
  if (relative->empty()) return root;
  return make ? make_folder_inside(*root, *relative, error) : open_folder_inside(*root, *relative, error);
}

bool Place::is_folder() const {
  std::error_code error;
  return open(error).has_value();
}

}  // namespace infra::fs
