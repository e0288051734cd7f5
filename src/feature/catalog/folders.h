#pragma once
// The catalog folders shared by the agent, tool and workflow stores: which folders of a request
// take part and in what priority, how their files are listed, read, found by id, published and
// deleted. Every call looks at the disk anew; nothing is cached.

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infra/codec/paths.h"
#include "infra/codec/yaml_reader.h"
#include "infra/fs/folder.h"
#include "infra/fs/place.h"
#include "infra/listing_total.h"
#include "infra/precedence_index.h"
#include "infra/result.h"
#include "infra/safe_id.h"

namespace feature::catalog {

namespace fs = std::filesystem;
using infra::fs::Place;

// The folders one request names. An empty path is present (and never a directory).
struct CatalogFolders {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> named_dir;    // used as passed; relative to the working folder
  std::optional<fs::path> shipped_dir;  // what the extension ships
};

// What differs between the catalogs.
struct CatalogKind {
  std::string_view folder;   // "agents": the workspace subfolder and the word of the WARN lines
  std::string_view word;     // "agent": the id rule's kind, "invalid agent YAML", "serialize agent"
  std::string_view suffix;   // ".agent.yaml": the file of an id is "<id><suffix>"
};

// The folders that are directories now, lowest priority first: shipped, named (both as
// given), then <workspace>/.orvikflow/<folder> unless it equals, component by component as
// written, one already listed. The workspace's folder counts only where it lies inside the
// workspace root (infra/fs/place.h), and every later read of it opens it by that rule again;
// what is read through it, or through a named folder that lies inside the root, must lie inside
// the root too. The shipped folder reaches anywhere, as does a named one outside the workspace.
std::vector<Place> resolve_dirs(const CatalogFolders& folders, std::string_view kind_folder);

// The one folder publish and delete touch: `dir` when absolute, else joined to the workspace root.
fs::path target_dir(const fs::path& workspace_root, const fs::path& dir);

// target_dir as a place: held to the workspace root when its name lies under it (Place::named),
// so a folder the repository ships as a link out of the workspace is neither made, written nor
// removed from; the user's own folders elsewhere are used as given.
Place target_place(const fs::path& workspace_root, const fs::path& dir);

// One catalog folder, open: its files are listed through its descriptor and read where they
// stand, relative to it.
struct OpenCatalogDir {
  infra::fs::OpenFolder folder;
  // The regular files (links followed), in file-name byte order so ties are deterministic.
  std::vector<fs::path> files;
  // Set when an entry could not be read while listing; the readable ones are still in `files`.
  std::optional<std::string> entry_error;
};

// A file found by name, and its folder, open, to read it from.
struct FoundFile {
  infra::fs::OpenFolder folder;
  fs::path path;
};

// Fails with the system's error text when the folder cannot be listed; `cause`, when given,
// receives the system's code.
infra::Result<OpenCatalogDir> open_catalog_dir(const Place& dir, std::error_code* cause = nullptr);

// The file's extension is exactly "yaml" or "yml"; a name whose only dot leads has none.
bool has_yaml_extension(const fs::path& path);

// File name is valid UTF-8 and ends with one of the suffixes.
bool file_name_ends_with(const fs::path& path, std::initializer_list<std::string_view> suffixes);

// The whole file as UTF-8 text, read where it stands: a regular file within its folder's reach
// (a link that leads out of it fails, "leads outside the folder being read"), of at most
// kCatalogFileBytes ("file is larger than 4 MiB"); Internal "read {path}: {e}". By path, the
// folder is the one that holds the file; else `dir`, in which `path` names the file.
infra::Result<std::string> read_text_file(const fs::path& path);
infra::Result<std::string> read_text_file(const infra::fs::OpenFolder& dir, const fs::path& path);

// read_text_file of an entry that a listing of `dir` found: none when what stands there now is
// not a file the folder lets be read (a link out of its reach, no regular file, gone), so that
// a scan passes it over as the listing passes over what is no regular file.
infra::Result<std::optional<std::string>> read_listed_file(const infra::fs::OpenFolder& dir,
                                                           const fs::path& path);

// read_text_file, then `decode` of the text; a decode failure becomes
// InvalidParams "invalid {kind.word} YAML {path}: {e}". A decoder fills `size`, when given,
// with what the record was read from (codec::decode_yaml does).
template <class Record>
using Decoder = std::function<infra::Result<Record>(std::string_view text, infra::codec::YamlSize* size)>;

template <class Record>
infra::Result<Record> decode_catalog_text(const fs::path& path, std::string_view text,
                                          const CatalogKind& kind, const Decoder<Record>& decode,
                                          infra::codec::YamlSize* size = nullptr) {
  auto record = decode(text, size);
  if (!record.ok()) {
    return infra::AppError::invalid_params("invalid " + std::string(kind.word) + " YAML " +
                                           infra::codec::path_text(path) + ": " +
                                           record.error().message());
  }
  return std::move(record).value();
}

// One listed entry into `index`, read highest precedence first: nothing when an entry of higher
// precedence holds `id`; one the listing's total refuses holds its id, and the refusal is
// returned; else `make()` is kept under it.
template <class Item, class Make>
infra::Status keep_within_total(infra::PrecedenceIndex<Item>& index, infra::ListingTotal& total,
                                const std::string& id, const infra::codec::YamlSize& size, Make&& make) {
  if (index.holds(id)) return infra::ok_status();
  if (infra::Status kept = total.add(size.bytes, size.values); !kept.ok()) {
    index.hold(id);
    return kept;
  }
  std::string key = id;  // before make(), which may take what `id` refers to
  index.keep(std::move(key), std::forward<Make>(make)());
  return infra::ok_status();
}

// Visits every candidate file of `dirs` with its text, read where it stands, in precedence
// order, highest first: the folders from the last of `dirs` to the first, each folder's files
// from the last file name to the first (of two files of one folder, the later name counts
// above the earlier). Folders that cannot be listed, files that cannot be read and files that
// `visit` refuses are logged at WARN ("{folder}: cannot read {dir}: {e}", "{folder}: skip
// {path}: {e}") and left out.
void for_each_catalog_file(
    const std::vector<Place>& dirs, std::string_view kind_folder,
    const std::function<bool(const fs::path&)>& candidate,
    const std::function<infra::Status(const fs::path&, std::string_view text)>& visit);

// The first of `dirs`, highest priority first, that holds a regular file of that name (a link
// there followed); a folder that does not open is passed over.
std::optional<FoundFile> find_named_file(const std::vector<Place>& dirs, std::string_view file_name);

// A file found by name, read.
struct FoundText {
  fs::path path;
  std::string text;
};

// find_named_file, then its text by read_text_file's rules and errors. A file removed, or
// replaced by something that is no regular file, between the look and the read counts as not
// there: the folders below are looked in, as they would have been a moment later.
infra::Result<std::optional<FoundText>> read_named_file(const std::vector<Place>& dirs,
                                                        std::string_view file_name);

// Creates the target place ("mkdir {dir}: {e}"; a folder that leads out of the workspace fails
// with "leads outside the folder being read") and writes `text` as `file_name` there whole
// (infra/fs/write_inside.h): a temporary file, never named like a catalog file, then renamed
// over the file; a link there that stays within the folder's reach is kept and its target
// written so ("write {path}: {e}"). Returns the written path.
infra::Result<fs::path> publish_file(const fs::path& workspace_root, const fs::path& dir,
                                     std::string_view file_name, std::string_view text);

// Removes `file_name` from the target place when it is a regular file there ("delete {path}: {e}");
// false when there was none. The folder is not created; one that leads out of the workspace
// fails with "delete {path}: leads outside the folder being read".
infra::Result<bool> delete_file(const fs::path& workspace_root, const fs::path& dir,
                                std::string_view file_name);

// The values of an id-keyed map sorted by name, byte by byte; equal names keep id order.
template <class Summary>
std::vector<Summary> sorted_by_name(std::map<std::string, Summary> by_id) {
  std::vector<Summary> items;
  items.reserve(by_id.size());
  for (auto& [id, item] : by_id) items.push_back(std::move(item));
  std::stable_sort(items.begin(), items.end(),
                   [](const Summary& a, const Summary& b) { return a.name < b.name; });
  return items;
}

// Checks the id, then writes `yaml` as "<id><suffix>" into the target folder.
infra::Status publish_definition(std::string_view id, std::string_view yaml,
                                 const fs::path& workspace_root, const fs::path& dir,
                                 const CatalogKind& kind);

// Checks the id, then removes "<id><suffix>" from the target folder alone.
infra::Result<bool> delete_definition(std::string_view id, const fs::path& workspace_root,
                                      const fs::path& dir, const CatalogKind& kind);

// One catalog of YAML definitions: the agent and workflow stores are this with their own records;
// the tool store lists through it and adds its own lookup.
template <class Def, class Summary>
class Catalog {
 public:
  struct Spec {
    CatalogKind kind;
    std::function<bool(const fs::path&)> candidate;  // which listed files are definitions
    Decoder<Def> decode;
    std::function<std::string(const Def&)> encode;   // YAML text; unset for read-only catalogs
    std::function<Summary(const Def&)> summarize;
  };
  explicit Catalog(Spec spec) : spec_(std::move(spec)) {}

  std::vector<Place> dirs(const CatalogFolders& folders) const {
    return resolve_dirs(folders, spec_.kind.folder);
  }

  // Every candidate file that reads, keyed by the id in its content, sorted by name. Files are
  // read highest precedence first, and the first of an id stands (a higher folder over a lower
  // one), so what the listing's total leaves out, skipped as unreadable, is always of lower
  // precedence; one it leaves out still holds its id (infra/precedence_index.h).
  std::vector<Summary> list(const CatalogFolders& folders) const {
    infra::PrecedenceIndex<Summary> index;
    infra::ListingTotal total;
    for_each_catalog_file(dirs(folders), spec_.kind.folder, spec_.candidate,
                          [&](const fs::path& path, std::string_view text) -> infra::Status {
                            infra::codec::YamlSize size;
                            CORVANE_ASSIGN_OR_RETURN(
                                Def definition,
                                decode_catalog_text(path, text, spec_.kind, spec_.decode, &size));
                            return keep_within_total(index, total, definition.id, size,
                                                     [&] { return spec_.summarize(definition); });
                          });
    return sorted_by_name(std::move(index).take());
  }

  // "<id><suffix>" of the highest folder that holds that file; a broken file is an error, not a
  // reason to look lower. The content's id is not compared with `id`.
  infra::Result<std::optional<Def>> get(std::string_view id, const CatalogFolders& folders) const {
    CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(spec_.kind.word, id));
    CORVANE_ASSIGN_OR_RETURN(std::optional<FoundText> found, read_named_file(dirs(folders), file_name(id)));
    if (!found) return std::optional<Def>();
    CORVANE_ASSIGN_OR_RETURN(Def definition,
                             decode_catalog_text(found->path, found->text, spec_.kind, spec_.decode));
    return std::optional<Def>(std::move(definition));
  }

  // Returns the definition as given; the file is not read back.
  infra::Result<Def> publish(const Def& definition, const fs::path& workspace_root,
                             const fs::path& dir) const {
    CORVANE_RETURN_IF_ERROR(publish_definition(definition.id, spec_.encode(definition),
                                               workspace_root, dir, spec_.kind));
    return definition;
  }

  infra::Result<bool> remove(std::string_view id, const fs::path& workspace_root,
                             const fs::path& dir) const {
    return delete_definition(id, workspace_root, dir, spec_.kind);
  }

  fs::path file_path(const fs::path& folder, std::string_view id) const {
    return folder / file_name(id);
  }

 private:
  std::string file_name(std::string_view id) const {
    return std::string(id) + std::string(spec_.kind.suffix);
  }
  Spec spec_;
};

}  // namespace feature::catalog
