#pragma once
// Where the sidecar keeps its own files when the host names no place: the database, the export
// and the other files of the application live in one folder under the user's local data folder.

#include <filesystem>
#include <optional>

#include "infra/fs/place.h"

namespace infra {

// The user's local data folder: on macOS "Library/Application Support" in the home folder;
// elsewhere XDG_DATA_HOME when it is an absolute path, else ".local/share" in the home folder.
// The current folder (".") when neither the variable nor a home folder is set. Reads the
// environment on every call; creates nothing.
std::filesystem::path local_data_dir();

// local_data_dir() / "corvane-orvik": the folder of the default database and export.
std::filesystem::path app_data_dir();

// The user's home folder: HOME when set and not empty, else the account's entry when it names
// one; none when neither does.
std::optional<std::filesystem::path> home_folder();

// `relative` in the workspace's own folder, <root>/.orvikflow: a place that comes with the
// repository, so it is used only where it lies inside the root.
fs::Place workspace_place(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace infra
