// The four layers of src/ include only downward (app -> rpc -> feature -> infra, main.cpp on
// top), no file reaches itself through its includes, no unit (a header with its source) reaches
// itself through the includes of its files, and the feature areas and the folders depend one
// way: no area, and no folder, reaches itself through the includes of its files. Read from the
// source tree, so a wrong include fails here before anyone has to find it in review.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/source_tree.h"

namespace {

namespace fs = std::filesystem;

// File (relative to src/) -> what its #include "..." lines name, in order.
using IncludeGraph = std::map<std::string, std::vector<std::string>>;

// The text between the quotes of `#include "..."`, spaces allowed around the hash.
std::optional<std::string> quoted_include(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  const std::size_t open = line.find_first_not_of(" \t", at + 7);
  if (open == std::string::npos || line[open] != '"') return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

// Every .h and .cpp under `root`, with those of its quoted includes that name a file of the
// tree (others, such as a grammar's own headers, are not the layers' business).
IncludeGraph read_tree(const fs::path& root) {
  IncludeGraph graph;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) {
      continue;
    }
    auto& includes = graph[fs::relative(path, root).generic_string()];
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      auto target = quoted_include(line);
      if (target && fs::is_regular_file(root / *target)) includes.push_back(*target);
    }
  }
  return graph;
}

// 0 for infra/ up to 3 for app/; the entry point (and anything outside the layers) is above all.
int layer_of(const std::string& file) {
  static const std::vector<std::string> kLayers = {"infra/", "feature/", "rpc/", "app/"};
  for (std::size_t i = 0; i < kLayers.size(); ++i) {
    if (file.starts_with(kLayers[i])) return static_cast<int>(i);
  }
  return static_cast<int>(kLayers.size());
}

// "a.h includes b.h" for every include that points to a higher layer.
std::vector<std::string> upward_includes(const IncludeGraph& graph) {
  std::vector<std::string> faults;
  for (const auto& [file, includes] : graph) {
    for (const auto& target : includes) {
      if (layer_of(target) > layer_of(file)) faults.push_back(file + " includes " + target);
    }
  }
  return faults;
}

// Each circle once, as "a.h -> b.h -> a.h", starting from its first file in name order.
std::vector<std::string> include_circles(const IncludeGraph& graph) {
  enum class Mark { unseen, open, done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::set<std::string> circles;
  std::function<void(const std::string&)> visit = [&](const std::string& file) {
    marks[file] = Mark::open;
    path.push_back(file);
    auto it = graph.find(file);
    if (it != graph.end()) {
      for (const auto& target : it->second) {
        if (marks[target] == Mark::open) {
          std::vector<std::string> circle(std::find(path.begin(), path.end(), target), path.end());
          std::rotate(circle.begin(), std::min_element(circle.begin(), circle.end()), circle.end());
          std::string text;
          for (const auto& f : circle) text += f + " -> ";
          circles.insert(text + circle.front());
        } else if (marks[target] == Mark::unseen) {
          visit(target);
        }
      }
    }
    path.pop_back();
    marks[file] = Mark::done;
  };
  for (const auto& [file, unused] : graph) {
    if (marks[file] == Mark::unseen) visit(file);
  }
  return {circles.begin(), circles.end()};
}

// The feature area of a file: the folder directly under feature/ ("feature/llm/chat.h" is in
// "llm"); none for a file outside feature/ or loose in it (feature/app_context.h).
std::optional<std::string> area_of(const std::string& file) {
  static constexpr std::string_view kFeature = "feature/";
  if (!file.starts_with(kFeature)) return std::nullopt;
  const std::size_t slash = file.find('/', kFeature.size());
  if (slash == std::string::npos) return std::nullopt;
  return file.substr(kFeature.size(), slash - kFeature.size());
}

// Each circle between groups of files once, as "a -> b -> a", followed by one include that
// makes each step of it ("feature/a/x.h includes feature/b/y.h"). `group_of` names a file's
// group (none: the file is in none), and `apart` tells whether an include from one group to
// another is a step. Only a file's own includes count: one that passes through a file of no
// group is no step.
std::vector<std::string> group_circles(
    const IncludeGraph& graph,
    const std::function<std::optional<std::string>(const std::string&)>& group_of,
    const std::function<bool(const std::string&, const std::string&)>& apart) {
  IncludeGraph groups;
  std::map<std::pair<std::string, std::string>, std::string> steps;
  for (const auto& [file, includes] : graph) {
    const auto from = group_of(file);
    if (!from) continue;
    auto& targets = groups[*from];
    for (const auto& target : includes) {
      const auto to = group_of(target);
      if (!to || !apart(*from, *to)) continue;
      if (steps.emplace(std::make_pair(*from, *to), file + " includes " + target).second) {
        targets.push_back(*to);
      }
    }
  }
  std::vector<std::string> circles = include_circles(groups);
  for (std::string& circle : circles) {
    std::vector<std::string> names;
    for (std::size_t at = 0, next = 0; next != std::string::npos; at = next + 4) {
      next = circle.find(" -> ", at);
      names.push_back(circle.substr(at, next == std::string::npos ? next : next - at));
    }
    std::string why;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      why += (i == 0 ? " (" : "; ") + steps.at({names[i], names[i + 1]});
    }
    circle += why + ")";
  }
  return circles;
}

// Each circle between areas; a file loose in feature/ is in no area.
std::vector<std::string> area_circles(const IncludeGraph& graph) {
  return group_circles(graph, area_of,
                       [](const std::string& from, const std::string& to) { return from != to; });
}

// The folder of a file, relative to src/ ("feature/workflow/step/tool.h" is in
// "feature/workflow/step"); "" for a file at the top.
std::string folder_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Whether `inner` lies inside `outer` (or is it).
bool within(const std::string& inner, const std::string& outer) {
  return outer.empty() || inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

// Each circle between folders. A folder and the folders inside it are one: its loose files
// are the pieces those folders share (infra/result.h), and may lean on one of them in turn;
// an include between folders side by side (feature/workflow/step and .../executor) is a step.
std::vector<std::string> folder_circles(const IncludeGraph& graph) {
  return group_circles(
      graph, [](const std::string& file) -> std::optional<std::string> { return folder_of(file); },
      [](const std::string& from, const std::string& to) {
        return !within(from, to) && !within(to, from);
      });
}

// A file's unit: its path without the extension, so that a header and its source are one.
std::string unit_of(const std::string& file) {
  const std::size_t dot = file.rfind('.');
  const std::size_t slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file;
  return file.substr(0, dot);
}

// Each circle between units once, as "a -> b -> a". A source that includes its own header
// makes none.
std::vector<std::string> unit_circles(const IncludeGraph& graph) {
  IncludeGraph units;
  for (const auto& [file, includes] : graph) {
    const std::string from = unit_of(file);
    auto& targets = units[from];
    for (const auto& target : includes) {
      const std::string to = unit_of(target);
      if (to != from && std::find(targets.begin(), targets.end(), to) == targets.end()) {
        targets.push_back(to);
      }
    }
  }
  return include_circles(units);
}

std::string listed(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out;
}

TEST(LayeringRules, FindUpwardIncludesAndCircles) {
  const IncludeGraph graph = {
      {"main.cpp", {"app/startup.h"}},
      {"app/startup.h", {"rpc/commands/command.h", "infra/log.h"}},
      {"app/routes.h", {}},
      {"rpc/commands/command.h", {"feature/a.h"}},
      {"rpc/commands/x.h", {"app/routes.h"}},
      {"feature/a.h", {"feature/b.h", "infra/log.h"}},
      {"feature/b.h", {"feature/a.h"}},
      {"feature/c.h", {"app/routes.h"}},
      {"infra/log.h", {"rpc/commands/command.h"}},
      {"infra/clean.h", {}},
  };
  EXPECT_EQ(upward_includes(graph),
            (std::vector<std::string>{"feature/c.h includes app/routes.h",
                                      "infra/log.h includes rpc/commands/command.h",
                                      "rpc/commands/x.h includes app/routes.h"}));
  EXPECT_EQ(include_circles(graph),
            (std::vector<std::string>{
                "feature/a.h -> feature/b.h -> feature/a.h",
                "feature/a.h -> infra/log.h -> rpc/commands/command.h -> feature/a.h",
            }))
      << listed(include_circles(graph));
}

TEST(LayeringRules, FindCirclesBetweenAreas) {
  const IncludeGraph graph = {
      // a -> b -> c -> a, each step through other files, some of them more than once.
      {"feature/a/one.h", {"feature/a/two.h", "feature/b/one.h", "infra/log.h"}},
      {"feature/a/two.h", {"feature/b/two.h"}},
      {"feature/b/one.h", {}},
      {"feature/b/two.cpp", {"feature/c/deep/one.h"}},
      {"feature/c/deep/one.h", {}},
      {"feature/c/two.cpp", {"feature/a/two.h"}},
      // d and e include each other.
      {"feature/d/x.h", {"feature/e/x.h"}},
      {"feature/e/x.cpp", {"feature/d/x.h"}},
      // A loose file between two areas is no step; neither is an include within one area.
      {"feature/app_context.h", {"feature/f/x.h", "feature/g/x.h"}},
      {"feature/f/x.h", {"feature/app_context.h", "feature/f/y.h"}},
      {"feature/g/x.h", {"feature/app_context.h", "feature/f/x.h"}},
      {"feature/f/y.h", {}},
      {"rpc/commands/x.h", {"feature/a/one.h"}},
      {"infra/log.h", {}},
  };
  EXPECT_EQ(area_circles(graph),
            (std::vector<std::string>{
                "a -> b -> c -> a (feature/a/one.h includes feature/b/one.h; "
                "feature/b/two.cpp includes feature/c/deep/one.h; "
                "feature/c/two.cpp includes feature/a/two.h)",
                "d -> e -> d (feature/d/x.h includes feature/e/x.h; "
                "feature/e/x.cpp includes feature/d/x.h)",
            }))
      << listed(area_circles(graph));
  EXPECT_EQ(area_of("feature/llm/chat.h"), "llm");
  EXPECT_EQ(area_of("feature/database.cpp"), std::nullopt);
  EXPECT_EQ(area_of("infra/log.h"), std::nullopt);
}

TEST(LayeringRules, FindCirclesBetweenFolders) {
  const IncludeGraph graph = {
      // Two folders side by side that include each other, as a step context and the
      // executor did.
      {"feature/w/step/context.h", {"feature/w/executor/context.h", "feature/w/run.h"}},
      {"feature/w/executor/context.h", {"feature/w/run.h"}},
      {"feature/w/executor/session.h", {"feature/w/step/context.h"}},
      {"feature/w/run.h", {}},
      // A folder and a folder inside it lean on each other: one family, no circle.
      {"infra/log.h", {"infra/fs/file.h"}},
      {"infra/fs/file.h", {"infra/result.h"}},
      {"infra/result.h", {}},
      // x -> y -> z/deep -> x across areas; the file at the top is in the family of every folder.
      {"feature/x/a.cpp", {"feature/y/b.h"}},
      {"feature/y/b.h", {"feature/z/deep/c.h"}},
      {"feature/z/deep/c.h", {"feature/x/d.h"}},
      {"feature/x/d.h", {}},
      {"main.cpp", {"feature/w/executor/session.h"}},
  };
  EXPECT_EQ(folder_circles(graph),
            (std::vector<std::string>{
                "feature/w/executor -> feature/w/step -> feature/w/executor "
                "(feature/w/executor/session.h includes feature/w/step/context.h; "
                "feature/w/step/context.h includes feature/w/executor/context.h)",
                "feature/x -> feature/y -> feature/z/deep -> feature/x "
                "(feature/x/a.cpp includes feature/y/b.h; "
                "feature/y/b.h includes feature/z/deep/c.h; "
                "feature/z/deep/c.h includes feature/x/d.h)",
            }))
      << listed(folder_circles(graph));
  EXPECT_EQ(folder_of("feature/workflow/step/tool.h"), "feature/workflow/step");
  EXPECT_EQ(folder_of("main.cpp"), "");
  EXPECT_TRUE(within("feature/workflow/step", "feature/workflow"));
  EXPECT_FALSE(within("feature/workflows", "feature/workflow"));
}

TEST(LayeringRules, FindCirclesBetweenUnits) {
  const IncludeGraph graph = {
      // a and b include each other only through their sources: no file circle, a unit circle.
      {"feature/a.h", {}},
      {"feature/a.cpp", {"feature/a.h", "feature/b.h"}},
      {"feature/b.h", {}},
      {"feature/b.cpp", {"feature/b.h", "feature/a.h"}},
      // c -> d -> e -> c, header and source mixed.
      {"infra/c.h", {"infra/d.h"}},
      {"infra/d.cpp", {"infra/e.h"}},
      {"infra/e.h", {}},
      {"infra/e.cpp", {"infra/c.h"}},
      // A chain, and a source with its own header: no circle.
      {"infra/f.h", {"infra/g.h"}},
      {"infra/f.cpp", {"infra/f.h", "infra/g.h"}},
      {"infra/g.h", {}},
      {"infra/g.cpp", {"infra/g.h"}},
      {"main.cpp", {"feature/a.h"}},
  };
  EXPECT_TRUE(include_circles(graph).empty()) << listed(include_circles(graph));
  EXPECT_EQ(unit_circles(graph), (std::vector<std::string>{"feature/a -> feature/b -> feature/a",
                                                           "infra/c -> infra/d -> infra/e -> infra/c"}))
      << listed(unit_circles(graph));
  EXPECT_EQ(unit_of("rpc/commands/x.cpp"), "rpc/commands/x");
  EXPECT_EQ(unit_of("main.cpp"), "main");
}

TEST(LayeringRules, IncludeLinesAreReadWithTheirSpacing) {
  struct Case {
    const char* line;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {R"(#include "infra/log.h")", "infra/log.h"},
      {R"(  #  include   "app/x.h"  // why)", "app/x.h"},
      {"#include <vector>", std::nullopt},
      {R"(// #include "feature/a.h")", std::nullopt},
      {R"(#define X "infra/log.h")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_include(c.line), c.target) << c.line;
}

class SourceTree : public ::testing::Test {
 protected:
  static const IncludeGraph& graph() {
    static const IncludeGraph tree = read_tree(fs::path(test_support::source_dir()) / "src");
    return tree;
  }
};

TEST_F(SourceTree, NoIncludePointsUp) {
  ASSERT_GT(graph().size(), 100u);
  const auto faults = upward_includes(graph());
  EXPECT_TRUE(faults.empty()) << "includes that point to a higher layer:" << listed(faults);
}

TEST_F(SourceTree, IncludesFormNoCircle) {
  const auto circles = include_circles(graph());
  EXPECT_TRUE(circles.empty()) << "include circles:" << listed(circles);
}

TEST_F(SourceTree, UnitsFormNoCircle) {
  const auto circles = unit_circles(graph());
  EXPECT_TRUE(circles.empty()) << "units that reach themselves:" << listed(circles);
}

TEST_F(SourceTree, FeatureAreasFormNoCircle) {
  const auto circles = area_circles(graph());
  EXPECT_TRUE(circles.empty()) << "feature areas that reach themselves:" << listed(circles);
}

TEST_F(SourceTree, FoldersFormNoCircle) {
  const auto circles = folder_circles(graph());
  EXPECT_TRUE(circles.empty()) << "folders that reach themselves:" << listed(circles);
}

}  // namespace
