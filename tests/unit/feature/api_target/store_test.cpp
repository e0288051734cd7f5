/*
 * Runs the api target store against real files in a temp folder. A target can come from five
 * sources: the workspace folder, the configured folder, the shipped folder, and two older single
 * files in the user's data folder and the workspace. Tests write files by hand or through
 * publish_api_target, then read them back by listing or by id, and a change on disk shows in the
 * next call. The two readers treat a broken file differently: listing skips it, while a lookup
 * that reaches it first returns the error.
 */
#include "feature/api_target/store.h"

#include <gtest/gtest.h>

#include "feature/catalog/log_capture.h"
#include "support/fake_ollama.h"
#include "support/temp_dir.h"

namespace feature::api_target {
namespace {

using catalog::testing::LogCapture;
using testing_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;

// The quotes keep a blank name as a string of spaces; unquoted, YAML would read it as null. A name
// with a single quote in it would break the text.
std::string target_yaml(const std::string& id, const std::string& name,
                        const std::string& base = "http://localhost:1") {
  return "id: " + id + "\nname: '" + name + "'\nbaseUrl: " + base + "\n";
}

std::string legacy_yaml(const std::string& id, const std::string& base) {
  return "targets:\n  " + id + ":\n    base_url: " + base + "\n";
}

class ApiTargetStoreTest : public ::testing::Test {
 protected:
  // Just paths: none of these folders exists until a test writes into it, so missing folders are
  // the starting state.
  ApiTargetStoreParams all() const { return {t.path() / "ws", t.path() / "conf", t.path() / "shipped"}; }
  std::vector<std::string> names(const ApiTargetStoreParams& dirs) const {
    std::vector<std::string> out;
    for (const auto& s : list_api_target_summaries(dirs)) out.push_back(s.name);
    return out;
  }
  // Folds the three outcomes of a lookup into one string: "error: ..." when it fails, "none" when
  // it succeeds without finding a target, otherwise the base address.
  std::string got_base(const std::string& id) const {
    auto got = get_api_target(id, all());
    if (!got.ok()) return "error: " + got.error().message();
    return *got ? (*got)->base_url : "none";
  }
  // Must stay declared before xdg, whose initialiser uses its path. Destruction runs in reverse,
  // so the environment is restored before the folder goes.
  TempDir t;
  // Points the user data folder into the temp folder, so targets on the developer's machine cannot
  // leak into the results.
  ScopedEnv xdg{"XDG_DATA_HOME", (t.path() / "data").c_str()};
};

TEST_F(ApiTargetStoreTest, NothingGivenOrNothingThere) {
  LogCapture log;
  EXPECT_TRUE(list_api_target_summaries({}).empty());
  EXPECT_TRUE(list_api_target_summaries(all()).empty());
  auto got = get_api_target("shop", all());
  ASSERT_TRUE(got.ok());
  // Not found is a successful result holding an empty optional, not an error. Deleting something
  // absent likewise succeeds with false.
  EXPECT_FALSE(*got);
  auto deleted = delete_api_target("shop", t.path() / "ws", t.path() / "conf");
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(*deleted);
  // Missing folders and files are normal and must not cause warnings.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ApiTargetStoreTest, PrecedenceAcrossTheFiveSources) {
  // Each source has its own port, so the address alone tells which file won; a higher port means
  // higher precedence.
  t.write("ws/.orvikflow/api-targets.yaml", legacy_yaml("shop", "http://localhost:1"));
  t.write("data/corvane-orvik/api-targets.yaml", legacy_yaml("shop", "http://localhost:2"));
  t.write("shipped/shop.api-target.yaml", target_yaml("shop", "S", "http://localhost:3"));
  t.write("conf/shop.api-target.yaml", target_yaml("shop", "S", "http://localhost:4"));
  t.write("ws/.orvikflow/api-targets/shop.api-target.yaml", target_yaml("shop", "S", "http://localhost:5"));
  // The removals add up: each row deletes the winner of the row before, so the next source down
  // shows through. Reordering the rows would break the expectations.
  const std::pair<const char*, const char*> removals[] = {
      {nullptr, "http://localhost:5"},
      {"ws/.orvikflow/api-targets/shop.api-target.yaml", "http://localhost:4"},
      {"conf/shop.api-target.yaml", "http://localhost:3"},
      {"shipped/shop.api-target.yaml", "http://localhost:2"},
      {"data/corvane-orvik/api-targets.yaml", "http://localhost:1"},
      {"ws/.orvikflow/api-targets.yaml", "none"},
  };
  for (const auto& [removed, expected] : removals) {
    if (removed != nullptr) std::filesystem::remove(t.path() / removed);
    SCOPED_TRACE(removed ? removed : "all present");
    EXPECT_EQ(got_base("shop"), expected);
    auto list = list_api_target_summaries(all());
    if (std::string(expected) == "none") {
      EXPECT_TRUE(list.empty());
    } else {
      // One entry, however many sources still hold the id: the list is merged by id.
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].base_url, expected);
      // Only the shipped file alone makes a target read-only; legacy targets never are.
      EXPECT_EQ(list[0].read_only, std::string(expected) == "http://localhost:3");
    }
  }
}

TEST_F(ApiTargetStoreTest, ReadOnlyFollowsPublishAndDelete) {
  t.write("shipped/shop.api-target.yaml", target_yaml("shop", "Shipped"));
  t.write("shipped/other.yaml", target_yaml("other", "Other"));
  auto list = list_api_target_summaries(all());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "other");
  EXPECT_FALSE(list[0].read_only);  // not named after its id
  EXPECT_TRUE(list[1].read_only);

  ApiTargetDefinition mine{"shop", "Mine", "http://127.0.0.1:9/", {}, {}, {}, false, {}};
  // Publishing writes to the configured folder and leaves the shipped file alone; the new file
  // merely hides it, so the target is no longer read-only.
  ASSERT_TRUE(publish_api_target(mine, t.path() / "ws", t.path() / "conf").ok());
  list = list_api_target_summaries(all());
  // The list is sorted by name: Mine comes before Other, so shop moves from index 1 to index 0.
  EXPECT_EQ(list[0].name, "Mine");
  EXPECT_FALSE(list[0].read_only);

  auto deleted = delete_api_target("shop", t.path() / "ws", t.path() / "conf");
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(*deleted);
  // With the published copy gone the shipped target shows again, read-only as before, and sorts
  // after Other.
  list = list_api_target_summaries(all());
  EXPECT_EQ(list[1].name, "Shipped");
  EXPECT_TRUE(list[1].read_only);
}

TEST_F(ApiTargetStoreTest, FileNamesAndInnerIds) {
  t.write("conf/billing.api-target.yaml", target_yaml("invoices", "Invoices"));
  t.write("conf/x.api-target.yml", target_yaml("x", "X"));
  t.write("conf/upper.YAML", target_yaml("upper", "Upper"));
  t.write("conf/data.json", target_yaml("json", "Json"));
  t.write("conf/sub/deep.yaml", target_yaml("deep", "Deep"));
  t.write("conf/blank.yaml", target_yaml("blank", "  "));
  // upper.YAML, data.json and the file in the subfolder are left out: the extension is matched by
  // case and folders are not searched deeper. A name of spaces is replaced, here by "blank".
  EXPECT_EQ(names(all()), (std::vector<std::string>{"Invoices", "X", "blank"}));

  // A lookup works by file name as well as by the id inside the file; the record returned keeps
  // its inner id, invoices.
  auto billing = get_api_target("billing", all());
  ASSERT_TRUE(billing.ok() && *billing);
  EXPECT_EQ((*billing)->id, "invoices");
  EXPECT_EQ(got_base("invoices"), "http://localhost:1");
  EXPECT_EQ(got_base("x"), "http://localhost:1");
  EXPECT_EQ(got_base("blank"), "http://localhost:1");

  const auto root = t.path() / "ws";
  EXPECT_TRUE(*delete_api_target("billing", root, t.path() / "conf"));
  // The file is already gone at this point, so this checks that the inner id finds nothing left to
  // delete.
  EXPECT_FALSE(*delete_api_target("invoices", root, t.path() / "conf"));
  // Lookup and listing read the .yml file, but delete does not remove it and reports false.
  EXPECT_FALSE(*delete_api_target("x", root, t.path() / "conf"));
  EXPECT_TRUE(std::filesystem::exists(t.path() / "conf/x.api-target.yml"));
}

TEST_F(ApiTargetStoreTest, BrokenFilesWarnInListAndStopGetOnlyWhenFirst) {
  // The bracket is never closed, so this file is not valid YAML. It ranks below the workspace file
  // written next.
  t.write("shipped/shop.api-target.yaml", "id: shop\nname: [\n");
  t.write("ws/.orvikflow/api-targets/shop.api-target.yaml", target_yaml("shop", "Ws", "http://localhost:5"));
  {
    LogCapture log;
    EXPECT_EQ(got_base("shop"), "http://localhost:5");
    EXPECT_EQ(names(all()), (std::vector<std::string>{"Ws"}));
    const auto broken = (t.path() / "shipped/shop.api-target.yaml").string();
    // One line for both calls: it comes from the listing. The lookup stopped at the workspace file
    // and logged nothing about the broken one.
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 tests for a prefix, so the parser's own wording after the path is not
    // fixed.
    EXPECT_EQ(log.lines()[0].rfind("warning api-targets: skip invalid " + broken +
                                       ": Invalid params: invalid api-target YAML " + broken + ": ",
                                   0),
              0u)
        << log.lines()[0];
  }
  // The roles are now swapped and the broken file ranks first. The lookup must report it and not
  // fall back to the shipped target, whereas the listing skips it and shows that one.
  t.write("shipped/shop.api-target.yaml", target_yaml("shop", "Shipped", "http://localhost:3"));
  t.write("ws/.orvikflow/api-targets/shop.api-target.yaml", "id: shop\n");
  EXPECT_NE(got_base("shop").find("error: invalid api-target YAML"), std::string::npos);
  EXPECT_EQ(names(all()), (std::vector<std::string>{"Shipped"}));
}

TEST_F(ApiTargetStoreTest, LegacyFilesThatDoNotRead) {
  t.write("ws/.orvikflow/api-targets.yaml", "targets: [\n");
  t.write("data/corvane-orvik/api-targets.yaml", "targets:\n  a:\n    base_url: \xff\xfe\n");
  t.write("conf/ok.yaml", target_yaml("ok", "Ok"));
  LogCapture log;
  EXPECT_EQ(names(all()), (std::vector<std::string>{"Ok"}));
  // Only the workspace file with broken YAML gives a line. The data file, whose bytes are not
  // valid UTF-8, is passed over silently.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "warning api-targets: skip invalid legacy " +
                (t.path() / "ws/.orvikflow/api-targets.yaml").string());
}

TEST_F(ApiTargetStoreTest, NameOrderIsByteOrder) {
  t.write("conf/a.yaml", target_yaml("a", "alpha"));
  t.write("conf/b.yaml", target_yaml("b", "Alpha"));
  t.write("conf/c.yaml", target_yaml("c", "beta"));
  // A is 0x41 and a is 0x61, so Alpha comes before alpha; no locale or case folding is involved.
  EXPECT_EQ(names(all()), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(ApiTargetStoreTest, PublishChecksBeforeTouchingTheDisk) {
  struct Case {
    ApiTargetDefinition target;
    const char* error;
  };
  // Each target breaks one rule. An id such as ../x could point outside the folder once it becomes
  // part of a file name.
  const Case cases[] = {
      {{"", "N", "http://localhost", {}, {}, {}, false, {}}, "apiTarget id is required"},
      {{"../x", "N", "http://localhost", {}, {}, {}, false, {}}, "unsafe apiTarget id: ../x"},
      {{"a", " ", "http://localhost", {}, {}, {}, false, {}}, "api target name is required"},
      {{"a", "N", "  ", {}, {}, {}, false, {}}, "api target baseUrl is required"},
      {{"a", "N", "http://10.0.0.5/", {}, {}, {}, false, {}},
       "api target baseUrl host '10.0.0.5' is not loopback; set allowRemote: true to opt in"},
  };
  for (const auto& c : cases) {
    auto written = publish_api_target(c.target, t.path() / "ws", "targets");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), c.error);
  }
  // A refused target must not even leave the workspace folder behind.
  EXPECT_FALSE(std::filesystem::exists(t.path() / "ws"));

  ApiTargetDefinition remote{"r", "R", " http://10.0.0.5/ ", {}, {}, {}, true, {}};
  auto written = publish_api_target(remote, t.path() / "ws", "targets");
  ASSERT_TRUE(written.ok()) << written.error().message();
  // The spaces around the address do not stop the publish, but they are stored as given and not
  // trimmed.
  EXPECT_EQ(written->base_url, " http://10.0.0.5/ ");
  EXPECT_TRUE(std::filesystem::is_regular_file(t.path() / "ws/targets/r.api-target.yaml"));
}

TEST_F(ApiTargetStoreTest, RelativeFolderIsReadWherePublishWroteIt) {
  ApiTargetDefinition mine{"mine", "Mine", "http://localhost/", {}, {}, {}, false, {}};
  ASSERT_TRUE(publish_api_target(mine, t.path() / "ws", "targets").ok());
  const ApiTargetStoreParams dirs{t.path() / "ws", std::filesystem::path("targets"), std::nullopt};
  EXPECT_EQ(names(dirs), (std::vector<std::string>{"Mine"}));
  auto got = get_api_target("mine", dirs);
  ASSERT_TRUE(got.ok() && *got);
  // The workspace folder given relative to the root is listed once.
  const ApiTargetStoreParams same{t.path() / "ws", std::filesystem::path(".orvikflow/api-targets"),
                                  std::nullopt};
  // The folder does not exist yet, and resolve_dirs returns just folders that do.
  EXPECT_EQ(resolve_dirs(same).size(), 0u);
  t.mkdir("ws/.orvikflow/api-targets");
  // Relative and built-in forms lead to the same folder, so it counts once, not twice.
  EXPECT_EQ(resolve_dirs(same).size(), 1u);
}

TEST_F(ApiTargetStoreTest, PublishReplacesTheWholeFileAndLeavesOtherLinksAlone) {
  const auto path = t.write("conf/shop.api-target.yaml",
                            target_yaml("shop", "Old") + "oldOnly: kept?\n");
  // A hard link shares the file's contents. Rewriting the file in place would change
  // elsewhere.yaml as well; putting a new file under the old name leaves it with the old text,
  // which the check on oldOnly below relies on.
  std::filesystem::create_hard_link(path, t.path() / "elsewhere.yaml");
  ApiTargetDefinition fresh{"shop", "New", "http://localhost/", {}, {}, {}, false, {}};
  ASSERT_TRUE(publish_api_target(fresh, t.path() / "ws", t.path() / "conf").ok());
  EXPECT_EQ(read_text(path).find("oldOnly"), std::string::npos);
  EXPECT_NE(read_text(t.path() / "elsewhere.yaml").find("oldOnly"), std::string::npos);
  auto got = get_api_target("shop", all());
  ASSERT_TRUE(got.ok() && *got);
  // Equal as a whole record: nothing of the old file is merged into the new one.
  EXPECT_EQ(**got, fresh);
}

}  // namespace
}  // namespace feature::api_target
