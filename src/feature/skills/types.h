#pragma once
// The records of the skill catalog: where a skill came from, its list entry, a parsed skill,
// the text handed out for one skill, and the folders of one request.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/record_fwd.h"
#include "infra/precedence_index.h"

namespace feature::skills {

// Where a skill was found, in this order.
enum class SkillSource { Bundled, Global, Workspace, Plugin };

// "bundled", "global", "workspace" or "plugin".
std::string_view skill_source_name(SkillSource source);

// The list entry of one skill; never carries the body.
struct SkillMetadata {
  std::string id;
  std::string name;
  std::string category;
  std::string description;
  std::vector<std::string> trigger_keywords;
  SkillSource source = SkillSource::Bundled;
  // Set only for skills that a plugin carries.
  std::optional<std::string> plugin_id;

  bool operator==(const SkillMetadata&) const = default;
  // JSON: id, name, category, description, triggerKeywords, source, pluginId (left out when
  // absent).
  static const infra::codec::Record<SkillMetadata>& record();
};

// One parsed skill: its entry and its body (trimmed, with the reference files appended).
struct ParsedSkill {
  SkillMetadata metadata;
  std::string body;
};

// Skill id -> skill, as the skill and plugin scans build it; the key always equals the skill's
// metadata id.
using SkillIndex = std::unordered_map<std::string, ParsedSkill>;

// A skill index read in precedence order, highest first.
using SkillPrecedence = infra::PrecedenceIndex<ParsedSkill>;

// One skill's text as handed out.
struct SkillContent {
  std::string id;
  std::string name;
  std::string body;

  bool operator==(const SkillContent&) const = default;
  static const infra::codec::Record<SkillContent>& record();
};

// The folders of one request through which skills and plugin skills are found. Every caller
// that wants skills fills one from its own request; absent folders are not searched.
struct SkillsListParams {
  std::optional<std::string> workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
};

// The argument of get_skills: the ids wanted, in the order wanted, and the four folders.
struct SkillsGetParams {
  std::vector<std::string> ids;
  std::optional<std::string> workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;

  SkillsListParams folders() const {
    return {workspace_root, workspace_skills_dir, bundled_skills_dir, bundled_plugins_dir};
  }
  // JSON: ids (required), workspaceRoot, workspaceSkillsDir, bundledSkillsDir,
  // bundledPluginsDir; also an array of these in this order.
  static const infra::codec::Record<SkillsGetParams>& record();
};

}  // namespace feature::skills

namespace infra::codec {

// A skill source is written as its name; it is never read from outside.
template <>
struct Codec<feature::skills::SkillSource> {
  static std::string expected() { return "a skill source"; }
  static Status decode(DecodeContext& ctx, Handle n, feature::skills::SkillSource&) {
    return ctx.invalid_type(n, expected());
  }
  template <class J>
  static J encode(feature::skills::SkillSource source) {
    return J(std::string(feature::skills::skill_source_name(source)));
  }
  static ordered_json schema(SchemaDefs&) { return type_schema("string"); }
};

}  // namespace infra::codec
