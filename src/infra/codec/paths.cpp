/*
 * Cuts path text into components and builds the name, extension and equality rules on that split,
 * then adds the few calls that reach the file system. The split returns views into the caller's
 * text, as do file_name, extension and file_stem, so that text must outlive them. The file system
 * calls test for a NUL first.
 */
#include "infra/codec/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "infra/codec/unicode.h"

namespace infra::codec {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  // After a root, a . is dropped even in front: /./a gives / and a, while ./a keeps its dot.
  bool first = out.empty();
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && (part != "." || first)) out.push_back(part);
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

namespace {

// Splits a file name at its last dot: {stem, extension}.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).second;
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).first;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

std::string join_path(std::string_view a, std::string_view b) {
  // The first test also protects out.back(), which needs a non-empty string. An empty b still gets
  // the separator: a and "" give a/.
  if (a.empty() || (!b.empty() && b[0] == '/')) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string path_text(const std::filesystem::path& path) { return from_utf8_lossy(path.native()); }

std::filesystem::path decode_path(std::string_view text) { return std::filesystem::path(text); }

std::optional<std::filesystem::path> decode_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decode_path(std::string_view(*text));
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int open_path(const std::filesystem::path& path, int flags, int mode) {
  if (holds_nul(path.native())) {
    // open would stop at the NUL and take the shorter path, so the failure is made here, with
    // errno set as a failed open sets it.
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    // A signal can interrupt open before it finishes; that says nothing about the path, so the
    // call is repeated.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool entry_exists(const std::filesystem::path& path) {
  // With an error code passed, a failed lookup, such as in a folder that may not be searched,
  // gives false and no exception.
  std::error_code ec;
  return !holds_nul(path.native()) && std::filesystem::exists(path, ec);
}

std::optional<std::string> existing_absolute(const std::filesystem::path& path) {
  if (!entry_exists(path)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  return absolute.native();
}

}  // namespace infra::codec
