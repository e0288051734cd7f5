// Skill files (front matter and body) and plugin manifests, as the catalogs read them from a
// user's folders.

#include "feature/plugins/types.h"
#include "feature/skills/parser.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzz::as_text(data, size));
  auto split = feature::skills::split_frontmatter(text);
  if (split.ok()) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    fuzz::require(split->frontmatter.data() >= begin && split->frontmatter.data() <= end,
                  "front matter outside the text");
    fuzz::require(split->body.empty() ||
                      (split->body.data() >= begin && split->body.data() + split->body.size() <= end),
                  "body outside the text");
  }
  feature::skills::ReferenceCache references;
  // The folder does not exist, so no reference file is read: only the text is parsed.
  (void)feature::skills::parse_read_skill_file("/nonexistent-fuzz-root/skill.md", text,
                                               feature::skills::SkillSource::Workspace,
                                               references);
  (void)infra::codec::decode_yaml<feature::plugins::PluginManifest>(text);
  return 0;
}
