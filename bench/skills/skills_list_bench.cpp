// The skills.list command over a catalog of 300 skills with reference files and 20 plugins, read
// anew on every call as the command does; the OS cache is warm after the first iteration.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../lib/app_context.h"
#include "feature/app_context.h"
#include "rpc/commands/skills/list.h"

namespace {

namespace fs = std::filesystem;

// An ofstream creates no folders, so the parents are made first; the unnamed stream closes at the
// end of its statement, leaving the file complete on return.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Front matter followed by 40 rule lines. The group serves as both the category and the second
// trigger keyword: skill(7, "docs") gets category docs and keywords [k7, docs].
std::string skill(int n, const std::string& group) {
  std::string body;
  for (int line = 0; line < 40; ++line) {
    body += fmt::format("- Rule {} of skill {}: keep changes small and explain why.\n", line, n);
  }
  return fmt::format(
      "---\nname: Skill {0}\ncategory: {1}\ndescription: Directive number {0} for the {1} group\n"
      "triggerKeywords: [k{0}, {1}]\n---\n\n# Skill {0}\n\n{2}",
      n, group, body);
}

std::string reference(int n) {
  std::string text;
  for (int line = 0; line < 60; ++line) text += fmt::format("Reference line {} for {}.\n", line, n);
  return text;
}

// 200 folder skills with two reference files each, 100 flat skills sharing one folder's
// references, and 20 plugins of 3 skills each in the shipped plugins folder.
fs::path build_catalog() {
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/corvane-bench-skills-XXXXXX";
  fs::path root = mkdtemp(pattern);
  const std::string groups[] = {"review", "testing", "docs", "refactor", "security"};
  for (int n = 0; n < 200; ++n) {
    fs::path folder = root / "bundled" / fmt::format("skill-{}", n);
    write(folder / "SKILL.md", skill(n, groups[n % 5]));
    write(folder / "reference" / "guide.md", reference(n));
    // The offset keeps the two reference texts of a folder apart: skill 3 writes lines for 3 in
    // its guide and for 1003 here.
    write(folder / "references" / "examples.md", reference(n + 1000));
  }
  for (int n = 200; n < 300; ++n) {
    write(root / "workspace" / ".orvikflow" / "skills" / fmt::format("flat-{}.md", n),
          skill(n, groups[n % 5]));
  }
  write(root / "workspace" / ".orvikflow" / "skills" / "reference" / "shared.md", reference(0));
  for (int p = 0; p < 20; ++p) {
    fs::path plugin = root / "plugins" / fmt::format("plugin-{}", p);
    write(plugin / "plugin.yaml",
          fmt::format("id: plug{0}\nname: Plugin {0}\ndescription: d\nversion: 1.0.{0}\n"
                      "skillIds: [a, b, c]\n",
                      p));
    for (const char* s : {"a", "b", "c"}) {
      write(plugin / "skills" / fmt::format("{}.md", s), skill(p * 10, "plugin"));
    }
  }
  fs::create_directories(root / "home");
  return root;
}

// Removed again when the process ends.
struct Catalog {
  fs::path root = build_catalog();
  ~Catalog() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which from a destructor
    // would end the process.
    fs::remove_all(root, ec);
  }
};

void BM_SkillsList(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count. A
  // static local builds the tree on the first call only, outside the timed loop, and keeps it
  // until exit.
  static const Catalog catalog;
  const fs::path& root = catalog.root;
  // Points lookups through HOME at the empty folder of the catalog, so the user's own files do not
  // change the figures. It is set before the context is made.
  setenv("HOME", (root / "home").c_str(), 1);
  spdlog::set_level(spdlog::level::err);
  const nlohmann::json params = {{"bundledSkillsDir", (root / "bundled").string()},
                                 {"workspaceRoot", (root / "workspace").string()},
                                 {"bundledPluginsDir", (root / "plugins").string()}};
  const rpc::commands::skills::SkillsListCommand command;
  const auto context = bench::app_context(root);
  const rpc::commands::CallContext call{infra::never_stops()};
  std::size_t count = 0;
  for (auto _ : state) {
    auto result = command.execute(params, *context, call);
    if (!result.ok()) {
      // SkipWithError does not leave the loop by itself; the break does, before the failed result
      // is dereferenced below.
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    count = (*result)["skills"].size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["skills"] = static_cast<double>(count);
}
BENCHMARK(BM_SkillsList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
