#pragma once
// The records of the plugin catalog: a manifest, the root it came from, and its list entry.

#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record.h"
#include "infra/result.h"

namespace feature::plugins {

// The contents of one plugin.yaml.
struct PluginManifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> skill_ids;                // "skillIds", default empty
  std::vector<std::string> default_agent_skill_ids;  // "defaultAgentSkillIds", default empty

  static const infra::codec::Record<PluginManifest>& record();
};

// Reads a manifest's YAML text; the error message is the YAML reader's description alone.
// `size`, when given, receives what the manifest was read from (codec::decode_yaml).
infra::Result<PluginManifest> decode_manifest(std::string_view yaml,
                                              infra::codec::YamlSize* size = nullptr);

// The root a plugin was found in, in ascending precedence.
enum class PluginSource { Bundled, Global, Workspace };

// "bundled", "global" or "workspace".
std::string_view plugin_source_name(PluginSource source);

// The composite skill id of a plugin's skill: "{plugin id}-{skill name}", neither validated
// nor escaped.
std::string composite_skill_id(std::string_view plugin_id, std::string_view skill_name);

// The plugin list entry; its skill id lists hold composite ids.
struct PluginMetadata {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> skill_ids;
  std::vector<std::string> default_agent_skill_ids;
  PluginSource source = PluginSource::Bundled;

  static PluginMetadata from_manifest(PluginManifest manifest, PluginSource source);

  bool operator==(const PluginMetadata&) const = default;
  // JSON: every field, always written, under the manifest's keys and "source".
  static const infra::codec::Record<PluginMetadata>& record();
};

}  // namespace feature::plugins

namespace infra::codec {

// A plugin source is written as its name; it is never read from outside.
template <>
struct Codec<feature::plugins::PluginSource> {
  static std::string expected() { return "a plugin source"; }
  static Status decode(DecodeContext& ctx, Handle n, feature::plugins::PluginSource&) {
    return ctx.invalid_type(n, expected());
  }
  template <class J>
  static J encode(feature::plugins::PluginSource source) {
    return J(std::string(feature::plugins::plugin_source_name(source)));
  }
  static ordered_json schema(SchemaDefs&) { return type_schema("string"); }
};

}  // namespace infra::codec
