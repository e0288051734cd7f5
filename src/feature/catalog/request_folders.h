#pragma once
// The folder keys of a request that reads a catalog, declared once with their decoding:
// "workspaceRoot", the catalog's own folder and the shipped one (the keys a catalog's folder
// keys name: "agentsDir" and "bundledAgentsDir", ...), each optional and a path (a NUL refused
// with the path message), decoded into the catalog store's folders. A record that reads one
// catalog derives from that catalog's RequestFolders and lists catalog_folder_fields where
// those keys stand among its own; a record that names several catalogs beside one workspace
// root (the workflow stream's body) binds its own members to each catalog's keys with
// FolderMembers. Either way the record still reads by position. A request that writes a
// catalog's file (publish, delete) names the workspace root and the catalog's folder, both
// required: write_folder_fields.
//
// A catalog's folder keys are a struct of `dir` and `bundled_dir` (the two keys) and `Store`
// (its store's folders: workspace root, folder and shipped folder, each an optional path, in
// that order), kept beside the store.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/paths.h"
#include "infra/codec/record.h"

namespace feature::catalog {

inline constexpr std::string_view kWorkspaceRootKey = "workspaceRoot";

template <class Keys>
struct RequestFolders;

// The members of R that hold one catalog's folders as the request names them.
template <class Keys, class R>
struct FolderMembers {
  using Text = std::optional<std::string> R::*;

  Text workspace_root;
  Text dir;
  Text bundled_dir;

  infra::codec::Field<R> workspace_root_field() const {
    return text_field(kWorkspaceRootKey, workspace_root);
  }
  infra::codec::Field<R> dir_field() const { return text_field(Keys::dir, dir); }
  infra::codec::Field<R> bundled_dir_field() const {
    return text_field(Keys::bundled_dir, bundled_dir);
  }

  // The store's folders: present texts become paths, absent ones stay absent; nothing is
  // looked at on disk here.
  typename Keys::Store store_params(const R& record) const {
    return {infra::codec::decode_path(record.*workspace_root),
            infra::codec::decode_path(record.*dir), infra::codec::decode_path(record.*bundled_dir)};
  }
  // The same folders as the request gave them.
  RequestFolders<Keys> texts(const R& record) const {
    return {record.*workspace_root, record.*dir, record.*bundled_dir};
  }

 private:
  static infra::codec::Field<R> text_field(std::string_view key, Text member) {
    return infra::codec::path_field(infra::codec::optional(std::string(key), member));
  }
};

// One catalog's folders as texts, for a params record of that catalog to derive from.
template <class Keys>
struct RequestFolders {
  using FolderKeys = Keys;

  std::optional<std::string> workspace_root;
  std::optional<std::string> dir;
  std::optional<std::string> bundled_dir;

  // Of any record that derives from this group.
  template <class P>
  static FolderMembers<Keys, P> members() {
    using Text = typename FolderMembers<Keys, P>::Text;
    return {Text(&RequestFolders::workspace_root), Text(&RequestFolders::dir),
            Text(&RequestFolders::bundled_dir)};
  }

  typename Keys::Store store_params() const {
    return members<RequestFolders>().store_params(*this);
  }
};

// The group's three fields as fields of P, which derives from its group: workspaceRoot, the
// catalog's folder, the shipped folder.
template <class P>
std::vector<infra::codec::Field<P>> catalog_folder_fields() {
  const auto members = RequestFolders<typename P::FolderKeys>::template members<P>();
  return {members.workspace_root_field(), members.dir_field(), members.bundled_dir_field()};
}

// workspaceRoot and the catalog's own folder, both required paths, as fields of P: where a
// publish or a delete writes.
template <class Keys, class P>
std::vector<infra::codec::Field<P>> write_folder_fields(std::string P::*workspace_root,
                                                        std::string P::*dir) {
  namespace codec = infra::codec;
  return {codec::path_field(codec::required(std::string(kWorkspaceRootKey), workspace_root)),
          codec::path_field(codec::required(std::string(Keys::dir), dir))};
}

}  // namespace feature::catalog
