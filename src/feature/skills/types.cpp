/*
 * Supplies the text names of skill sources and the field tables that tie the skill records to
 * their JSON names. Each table is a function-local static, built on first use and then shared by
 * reference for the rest of the program.
 */
#include "feature/skills/types.h"

#include "infra/codec/record.h"

namespace feature::skills {

std::string_view skill_source_name(SkillSource source) {
  switch (source) {
    case SkillSource::Bundled: return "bundled";
    case SkillSource::Global: return "global";
    case SkillSource::Workspace: return "workspace";
    case SkillSource::Plugin: return "plugin";
  }
  // Reached only by a value outside the four enumerators.
  return "bundled";
}

namespace codec = infra::codec;

// The source field goes through the codec in the header, whose decode refuses any input, so this
// table serves for writing entries and not for reading them.
const codec::Record<SkillMetadata>& SkillMetadata::record() {
  static const codec::Record<SkillMetadata> r{"SkillMetadata", {
      codec::required("id", &SkillMetadata::id),
      codec::required("name", &SkillMetadata::name),
      codec::required("category", &SkillMetadata::category),
      codec::required("description", &SkillMetadata::description),
      codec::required("triggerKeywords", &SkillMetadata::trigger_keywords),
      codec::required("source", &SkillMetadata::source),
      codec::optional("pluginId", &SkillMetadata::plugin_id),
  }};
  return r;
}

const codec::Record<SkillContent>& SkillContent::record() {
  static const codec::Record<SkillContent> r{"SkillContent", {
      codec::required("id", &SkillContent::id),
      codec::required("name", &SkillContent::name),
      codec::required("body", &SkillContent::body),
  }};
  return r;
}

// Field order matters here, since the arguments may also come as an array in this order: a new
// field belongs at the end.
const codec::Record<SkillsGetParams>& SkillsGetParams::record() {
  static const codec::Record<SkillsGetParams> r{"SkillsGetParams", {
      codec::required("ids", &SkillsGetParams::ids),
      codec::path_field(codec::optional("workspaceRoot", &SkillsGetParams::workspace_root)),
      codec::path_field(codec::optional("workspaceSkillsDir", &SkillsGetParams::workspace_skills_dir)),
      codec::path_field(codec::optional("bundledSkillsDir", &SkillsGetParams::bundled_skills_dir)),
      codec::path_field(codec::optional("bundledPluginsDir", &SkillsGetParams::bundled_plugins_dir)),
  }};
  return r;
}

}  // namespace feature::skills
