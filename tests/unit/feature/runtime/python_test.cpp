/*
 * Runs real child processes, mainly small sh scripts, to pin down how probes treat exit statuses,
 * missing programs and time limits, and how the search for a graphify launch builds on those
 * answers. Limits of 300 ms set against sleeps of seconds make the timeouts certain without
 * slowing the run. The resolution test points PATH, which the whole process shares, at a temporary
 * folder of fake programs. The layout checks start no process and look just at names and paths.
 */
#include "feature/runtime/python.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace feature::runtime::python {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ExitsCleanlyTest, AHungProbeIsKilledWithItsGroupAndCountsAsNo) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  // The shell forks a sleeping child, so the probe leaves two processes behind if only the
  // direct child were killed.
  const std::string script = "echo $$ > '" + pid_file.string() + "'; sleep 600 & wait";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(exits_cleanly("sh", {"-c", script}, {}, 300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the probe was really waited for; the upper one is generous for a
  // busy machine yet far below the 600 s sleep.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  // The script wrote its own pid, which is also the group id only if the child was started as
  // leader of a new group. Zero must be ruled out before the kill calls: kill(0, 0) would ask
  // about the test's own group and succeed.
  pid_t group = 0;
  std::ifstream(pid_file) >> group;
  ASSERT_GT(group, 0);
  // Nothing of the group may live on (a kill(0) on the group fails once it is empty).
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // A killed grandchild stays in the group as a zombie until its new parent reaps it, so the group
  // may empty slightly after exits_cleanly returns.
  while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(::kill(-group, 0), 0) << "processes of group " << group << " still run";
}

TEST(ExitsCleanlyTest, OnlyStatusZeroCounts) {
  // The last script ends by a signal and so has no exit status at all, which must not pass for
  // status 0.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"-c", "exit 0"}, true},
      {{"-c", "exit 1"}, false},
      {{"-c", "kill -9 $$"}, false},
  };
  for (const auto& [args, clean] : cases) EXPECT_EQ(exits_cleanly("sh", args), clean) << args[1];
  EXPECT_FALSE(exits_cleanly("/nonexistent/program", {}));
  // The third argument adds variables to the child's environment.
  EXPECT_TRUE(exits_cleanly("sh", {"-c", "test \"$PROBE\" = yes"}, {{"PROBE", "yes"}}));
}

TEST(FirstAnsweringTest, AProbeThatRanOutOfTimeIsNeitherYesNorNo) {
  const Probe yes{"sh", {"-c", "exit 0"}};
  const Probe no{"sh", {"-c", "exit 1"}};
  const Probe slow{"sh", {"-c", "sleep 5"}};
  const Probe slow_too{"sleep", {"5"}};
  // Both functions run over the same probes. first_passing treats a timeout like a no, while
  // first_answering reports it as an error once no probe has passed: {no, slow, no} gives nullopt
  // from the one and the timeout message from the other.
  struct Case {
    std::vector<Probe> probes;
    std::optional<std::size_t> found;  // when no error
    std::string error;                 // when not empty: first_answering's, first_passing finds none
  };
  const Case cases[] = {
      {{no, yes}, 1, ""},
      {{slow, yes}, 1, ""},  // a later answer still counts
      {{no, no}, std::nullopt, ""},
      {{}, std::nullopt, ""},
      {{no, slow, no}, std::nullopt, R"(availability check timed out after 300 ms: sh -c "sleep 5")"},
      {{slow_too, no}, std::nullopt, "availability check timed out after 300 ms: sleep 5"},
      // Each probe waited for is named.
      {{slow, no, slow_too}, std::nullopt,
       R"(availability check timed out after 300 ms: sh -c "sleep 5", sleep 5)"},
  };
  for (const auto& c : cases) {
    auto passing = first_passing(c.probes, 300ms);
    ASSERT_TRUE(passing.ok()) << passing.error().message();
    EXPECT_EQ(*passing, c.found);
    auto found = first_answering(c.probes, 300ms);
    if (!c.error.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().kind(), infra::ErrorKind::InvalidParams);
      EXPECT_EQ(found.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, c.found);
  }
  EXPECT_EQ(run_probe(slow, 300ms).value(), ProbeAnswer::timed_out);
  // A program that cannot be started is a plain no, neither an error nor a timeout.
  EXPECT_EQ(run_probe({"/nonexistent/program", {}}, 300ms).value(), ProbeAnswer::no);
}

// An interpreter or installed graphify whose --version never answers counts as one that failed:
// the resolution goes on to the next candidate, or to no launch at all.
TEST(ResolveGraphifyLaunchTest, AProbeThatRunsOutOfTimeCountsAsNo) {
  test_support::TempDir dir;
  const auto program = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / "bin" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  };
  // sleep is named by its full path because PATH will hold nothing but the temporary folder.
  program("graphify", "exec /bin/sleep 5");
  // Succeeds for exactly these arguments, so a hit proves that the module form was probed.
  program("python3", R"(test "$1 $2 $3" = "-m graphify --version")");
  program("python", "exit 1");
  const char* const old_path = std::getenv("PATH");
  // Copied, since the setenv below may invalidate the pointer from getenv.
  const std::string saved = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (dir.path() / "bin").c_str(), 1);
  const GraphifyLaunch module{"python3", {"-m", "graphify"}, {}};
  auto installed = resolve_graphify_launch(dir.path() / "ext", 300ms);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  EXPECT_EQ(*installed, std::optional<GraphifyLaunch>(module));

  // With python3 now hanging too and python failing, no candidate is left: an empty result, not an
  // error.
  program("python3", "exec /bin/sleep 5");
  auto none = resolve_graphify_launch(dir.path() / "ext", 300ms);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  auto python = find_python(300ms);
  ASSERT_FALSE(python.ok());
  // find_python gives its fixed message here, not the text about a timeout.
  EXPECT_EQ(python.error().message(), kPythonRequired);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(LaunchLayoutTest, VendorPathAndDistInfo) {
  test_support::TempDir ext;
  const fs::path vendor = ext.path() / "vendor" / "python";
  EXPECT_FALSE(has_graphify_dist_info(vendor));  // no folder at all
  // One name has the wrong ending, the next the wrong beginning: the match needs "graphify" in
  // front and ".dist-info" at the very end.
  fs::create_directories(vendor / "graphify-0.1.dist-info.bak");
  ext.write("vendor/python/other-graphify.dist-info", "");
  EXPECT_FALSE(has_graphify_dist_info(vendor));
  ext.write("vendor/python/graphify-0.1.dist-info", "");  // any kind of entry counts
  EXPECT_TRUE(has_graphify_dist_info(vendor));
  EXPECT_EQ(vendor_python_path(vendor), vendor.string());
  // The converter folder joins the path only once the markitdown package is in it.
  ext.write("vendor/python/converter/markitdown/__init__.py", "");
  EXPECT_EQ(vendor_python_path(vendor), vendor.string() + ":" + (vendor / "converter").string());
  EXPECT_EQ(bundled_converter_script("/x"), fs::path("/x/tools/document-converter/convert.py"));
  EXPECT_EQ(bundled_presentation_renderer_script("/x"),
            fs::path("/x/tools/presentation-renderer/render_pptx.py"));
}

}  // namespace
}  // namespace feature::runtime::python
