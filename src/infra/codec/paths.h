#pragma once
// Path text by components, the way every catalog and folder rule of the system reads a path:
// repeated and trailing "/" and inner "." components do not count; a leading "." and every ".."
// do. Pure text work: nothing here touches the file system except open_path, entry_exists and
// existing_absolute.
//
// A path text that holds a NUL names no file: the system would see only what comes before the
// NUL, so every check and every open here refuses it as not found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/result.h"

namespace infra::codec {

// "/" for an absolute path's root, "." only as the first component of a relative path, then
// the names between separators (".." included). "a//b/./c/" gives a, b, c.
std::vector<std::string_view> path_components(std::string_view path);

// The last component when it is a name: "proj/" gives "proj"; ".", "/", "..", "a/.." and ""
// give none.
std::optional<std::string_view> file_name(std::string_view path);

// Of the file name: the text after its last "." unless the name starts with its only dot
// (".hidden" has none, ".hidden.yaml" has "yaml", "a." has "").
std::optional<std::string_view> extension(std::string_view path);

// The file name without its extension (".hidden.yaml" gives ".hidden").
std::optional<std::string_view> file_stem(std::string_view path);

// Equal component by component: "a//b/./c/" equals "a/b/c", "./a" does not equal "a".
bool same_path(std::string_view a, std::string_view b);

// Appends b to a with one separator; an absolute b replaces a; an empty a gives b.
std::string join_path(std::string_view a, std::string_view b);

// The texts a command answers a path that names nothing it can use with, followed by the path as
// the request gave it (a NUL in it included: see path_field in record.h).
inline constexpr std::string_view kNotADirectory = "not a directory: ";
inline constexpr std::string_view kPathDoesNotExist = "path does not exist: ";
inline constexpr std::string_view kFileNotFound = "file not found: ";

// Text to path: the one decoding of a path that a request names (a params or tool argument
// field, a stream body's field), so what such a path may hold is decided in one place. The path
// holds the text's bytes as they are. An absent text is no path; a present empty one is an
// empty path.
std::filesystem::path decode_path(std::string_view text);
inline std::filesystem::path decode_path(const std::string& text) { return decode_path(std::string_view(text)); }
std::optional<std::filesystem::path> decode_path(const std::optional<std::string>& text);

// Whether the text holds a NUL character.
bool holds_nul(std::string_view text);

// open(2) with O_CLOEXEC added; a path holding a NUL fails with ENOENT without a system call.
int open_path(const std::filesystem::path& path, int flags, int mode = 0);

// Whether anything stands at `path` (links followed, a folder counts); false for a path holding
// a NUL.
bool entry_exists(const std::filesystem::path& path);

// `path` made absolute against the working folder when something stands there (as
// entry_exists), else none. A program checked this way is run by this form, so a bare name is
// the file that was checked, never one looked up on the search path.
std::optional<std::string> existing_absolute(const std::filesystem::path& path);

// A path as text, with U+FFFD for bytes that are not UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace infra::codec
