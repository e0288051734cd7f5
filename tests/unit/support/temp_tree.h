/*
 * Creates a uniquely named folder under the system's temporary directory and deletes it on
 * destruction. Relative names are joined to that root, and the helpers return full paths that
 * read() accepts. An absolute name would replace the root.
 */
#pragma once
// A scratch folder tree for tests that work on files, removed at the end of the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_support {

class TempTree {
 public:
  TempTree() {
    // mkdtemp fills in the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "catalog-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ec;
    // Without owner rights on the root, remove_all could not empty it; ec keeps the destructor
    // from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Writes `content` at `rel`, creating the folders on the way.
  std::filesystem::path write(std::string_view rel, std::string_view content) const {
    std::filesystem::path path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes here, flushing the file before the return.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path mkdir(std::string_view rel) const {
    std::filesystem::path path = root_ / rel;
    std::filesystem::create_directories(path);
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace testing_support
