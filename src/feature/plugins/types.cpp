/*
 * Turns a plugin's YAML manifest into an entry for the plugin list and describes both shapes to
 * the codec. decode_manifest reads the text by PluginManifest's record, and from_manifest then
 * joins the result with the root it came from, replacing bare skill names with composite ids.
 * PluginMetadata's record lays out the finished entry, with the source written under its
 * plugin_source_name.
 */
#include "feature/plugins/types.h"

#include <fmt/format.h>


namespace feature::plugins {

std::string_view plugin_source_name(PluginSource source) {
  switch (source) {
    case PluginSource::Bundled: return "bundled";
    case PluginSource::Global: return "global";
    case PluginSource::Workspace: return "workspace";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compiler
  // warnings can still point out a new enumerator that lacks a case.
  return "bundled";
}

std::string composite_skill_id(std::string_view plugin_id, std::string_view skill_name) {
  return fmt::format("{}-{}", plugin_id, skill_name);
}

namespace codec = infra::codec;

const codec::Record<PluginManifest>& PluginManifest::record() {
  // Built on the first call and shared by later ones, so callers may keep the reference.
  static const codec::Record<PluginManifest> r{"PluginManifest", {
      codec::required("id", &PluginManifest::id),
      codec::required("name", &PluginManifest::name),
      codec::required("description", &PluginManifest::description),
      codec::required("version", &PluginManifest::version),
      codec::defaulted("skillIds", &PluginManifest::skill_ids),
      codec::defaulted("defaultAgentSkillIds", &PluginManifest::default_agent_skill_ids),
  }};
  return r;
}

const codec::Record<PluginMetadata>& PluginMetadata::record() {
  static const codec::Record<PluginMetadata> r{"PluginMetadata", {
      codec::required("id", &PluginMetadata::id),
      codec::required("name", &PluginMetadata::name),
      codec::required("description", &PluginMetadata::description),
      codec::required("version", &PluginMetadata::version),
      codec::required("skillIds", &PluginMetadata::skill_ids),
      codec::required("defaultAgentSkillIds", &PluginMetadata::default_agent_skill_ids),
      codec::required("source", &PluginMetadata::source),
  }};
  return r;
}

infra::Result<PluginManifest> decode_manifest(std::string_view yaml, codec::YamlSize* size) {
  return codec::decode_yaml<PluginManifest>(yaml, size);
}

PluginMetadata PluginMetadata::from_manifest(PluginManifest manifest, PluginSource source) {
  PluginMetadata out;
  // Both loops read manifest.id, so they have to run before it is moved out below; otherwise skill
  // "outline" of plugin "docs" could lose the "docs" in "docs-outline".
  for (const auto& skill : manifest.skill_ids) {
    out.skill_ids.push_back(composite_skill_id(manifest.id, skill));
  }
  for (const auto& skill : manifest.default_agent_skill_ids) {
    out.default_agent_skill_ids.push_back(composite_skill_id(manifest.id, skill));
  }
  out.id = std::move(manifest.id);
  out.name = std::move(manifest.name);
  out.description = std::move(manifest.description);
  out.version = std::move(manifest.version);
  out.source = source;
  return out;
}

}  // namespace feature::plugins
