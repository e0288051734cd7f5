/*
 * Tests the syncing of a folder of Markdown task files into the database, with file names giving
 * the task ids. A sync settles the id pattern, reads and stores the matching files, and only after
 * a full pass deletes documents whose files are gone. The tests break that path at different
 * points, with a bad pattern, an unreadable file or a second sync at the same time, and check
 * which ids remain stored. The last one covers reading a single task straight from the folder when
 * the store does not have it.
 */
#include "feature/knowledge/knowledge.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "feature/knowledge/task_documents.h"
#include "feature/preferences/store.h"
#include "support/test_db.h"

namespace feature::knowledge {
namespace {

using test_support::DatabaseTest;
using nlohmann::json;

class KnowledgeSyncTest : public DatabaseTest {
 protected:
  std::set<std::string> stored_ids() {
    auto ids = feature::knowledge::list_task_ids(*db_);
    EXPECT_TRUE(ids.ok());
    return ids.ok() ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
  }
  // Gives a new object for each call; what carries over between calls is in the shared database.
  TargetFolderSync sync() { return TargetFolderSync(db_); }
};

TEST_F(KnowledgeSyncTest, ResolvePatternTakesExplicitThenStoredThenDefault) {
  struct Case {
    std::optional<json> stored;
    std::optional<std::string> explicit_pattern;
    std::string resolved;
  };
  // A pattern without a leading "^" is wrapped whole, and one with it is only trimmed. A stored
  // value that is not text, such as 42, counts as none. An explicit empty pattern still wins over
  // the stored one and becomes "^()$", which matches only an empty name.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::string(kDefaultTaskIdPattern)},
      {json("X-\\d"), std::nullopt, "^(X-\\d)$"},
      {json(" ^X"), std::nullopt, "^X"},
      {json(42), std::nullopt, std::string(kDefaultTaskIdPattern)},
      {json("X-\\d"), "", "^()$"},
      {json("X-\\d"), "Y", "^(Y)$"},
  };
  for (const auto& c : cases) {
    // Where nothing is stored, JSON null is written, which clears the pattern left by the case
    // before.
    ASSERT_TRUE(feature::preferences::set_preference(*db_, kTaskIdPatternKey, c.stored.value_or(json())).ok());
    auto resolved = resolve_pattern(*db_, c.explicit_pattern);
    ASSERT_TRUE(resolved.ok()) << resolved.error().message();
    EXPECT_EQ(*resolved, c.resolved);
  }
}

TEST_F(KnowledgeSyncTest, ABrokenStoredPatternFailsBeforeDeletingAnything) {
  dir_.write("kb/AA-1.md", "a");
  const std::string folder = (dir_.path() / "kb").string();
  auto first = sync().sync_folder(folder, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(stored_ids(), (std::set<std::string>{"AA-1"}));

  // A pattern saved by an older version, or edited by hand, that does not compile.
  ASSERT_TRUE(sync().store_task_pattern("([A-Z").ok());
  // Saving the pattern succeeded, so the fault first shows here. It has to stop the sync before
  // any deletion, or AA-1 would be lost for matching nothing.
  auto again = sync().sync_folder(folder, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_TRUE(again.error().message().starts_with("invalid taskIdPattern: "))
      << again.error().message();
  EXPECT_EQ(stored_ids(), (std::set<std::string>{"AA-1"}));
}

TEST_F(KnowledgeSyncTest, ConcurrentSyncsOfTwoFoldersNeverMixTheirDocuments) {
  std::set<std::string> a_ids, b_ids;
  for (int i = 0; i < 40; ++i) {
    dir_.write("a/AA-" + std::to_string(i) + ".md", "a");
    dir_.write("b/BB-" + std::to_string(i) + ".md", "b");
    a_ids.insert("AA-" + std::to_string(i));
    b_ids.insert("BB-" + std::to_string(i));
  }
  // Five rounds in each thread give the two syncs many chances to overlap; a sync deletes what its
  // folder lacks, so steps run in between each other would leave a mixture or a partial set.
  auto run = [&](const std::string& folder) {
    for (int round = 0; round < 5; ++round) {
      auto count = sync().sync_folder((dir_.path() / folder).string(), std::nullopt);
      EXPECT_TRUE(count.ok() && *count == 40u);
    }
  };
  std::thread a(run, "a"), b(run, "b");
  a.join();
  b.join();
  // Whichever ran last left exactly its own folder's documents.
  auto ids = stored_ids();
  EXPECT_TRUE(ids == a_ids || ids == b_ids) << ids.size();
}

// A file that cannot be read ends the sync with its error; what was read before it is
// stored and nothing is deleted, not even documents of files no longer there.
TEST_F(KnowledgeSyncTest, ASyncEndingEarlyKeepsWhatItStoredAndDeletesNothing) {
  dir_.write("kb/OLD-1.md", "old");
  const std::string folder = (dir_.path() / "kb").string();
  ASSERT_TRUE(sync().sync_folder(folder, std::nullopt).ok());
  std::filesystem::remove(dir_.path() / "kb" / "OLD-1.md");
  for (int i = 0; i < 20; ++i) dir_.write("kb/AA-" + std::to_string(i) + ".md", "a" + std::to_string(i));
  // The bytes FF and FE never occur in UTF-8, so reading this file fails although its name is a
  // valid id.
  dir_.write("kb/BAD-1.md", "not text \xff\xfe");

  auto count = sync().sync_folder(folder, std::nullopt);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().message(), "stream did not contain valid UTF-8");
  // How many AA files were stored before the failure depends on the reading order, so the test
  // does not fix a number, only that OLD-1 stays and BAD-1 is absent.
  const auto ids = stored_ids();
  EXPECT_TRUE(ids.contains("OLD-1"));
  EXPECT_FALSE(ids.contains("BAD-1"));
  for (const std::string& id : ids) {
    if (id == "OLD-1") continue;
    auto doc = get_task_document(*db_, id);
    ASSERT_TRUE(doc.ok() && doc->has_value()) << id;
    // The number after "AA-" is also in the file's text, so AA-7 must hold "a7"; a document stored
    // under another's id would show.
    EXPECT_EQ((*doc)->content, "a" + id.substr(3)) << id;
  }

  std::filesystem::remove(dir_.path() / "kb" / "BAD-1.md");
  auto again = sync().sync_folder(folder, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // With the bad file gone the pass completes, and the deletion put off earlier now removes OLD-1.
  EXPECT_EQ(*again, 20u);
  EXPECT_EQ(stored_ids().size(), 20u);
  EXPECT_FALSE(stored_ids().contains("OLD-1"));
}

TEST_F(KnowledgeSyncTest, TheFallbackReadRefusesUnsafeIdsAndNonFiles) {
  dir_.write("kb/AA-1.md", "a");
  std::filesystem::create_directories(dir_.path() / "kb" / "DIR-1.md");
  const std::string folder = (dir_.path() / "kb").string();
  // The first id would lead back to the existing AA-1.md if it were joined to the folder as a
  // path, and DIR-1 names a directory. They get the same "not found" answer as an id with no file.
  for (std::string id : {"../kb/AA-1", "AA-1/x", "..", " ", "DIR-1", "NONE-1"}) {
    auto doc = sync().get_task_context(folder, id);
    ASSERT_FALSE(doc.ok()) << id;
    EXPECT_EQ(doc.error().message(), "task not found: " + id);
  }
  // AA-1.md exists, but without a folder there is nowhere to look beyond the store, which is empty
  // because no sync has run.
  auto none = sync().get_task_context(std::nullopt, "AA-1");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "task not found: AA-1");
  EXPECT_TRUE(stored_ids().empty());
}

}  // namespace
}  // namespace feature::knowledge
