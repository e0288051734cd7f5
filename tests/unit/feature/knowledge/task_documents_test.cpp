/*
 * Runs the task document storage against the fixture's database: store, read, list and delete by
 * task id, a whole folder at once, and the folder path kept as a preference. Calls return a result
 * that is checked with ok() before its value is used. A lookup has two layers: a missing row is a
 * success whose optional is empty, not an error.
 */
#include "feature/knowledge/task_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/preferences/store.h"
#include "support/test_db.h"

namespace feature::knowledge {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TaskDocumentStorageTest = test_support::DatabaseTest;

TEST_F(TaskDocumentStorageTest, UpsertGetAndReplace) {
  const TaskDocument first{"PROJ-1", "/k/PROJ-1.md", "# One\n", "2024-01-01T00:00:00+00:00"};
  const TaskDocument second{"PROJ-1", "/other/PROJ-1.md", "", "not a date"};
  const TaskDocument blank_id{"", "/k/.md", "empty id", ""};
  // The second document reuses the first one's id, so reading it back equal shows that an upsert
  // replaces path, content and time together. The odd date and the blank id are stored as given.
  for (const auto& doc : {first, second, blank_id}) {
    ASSERT_TRUE(upsert_task_document(*db_, doc).ok());
    auto got = get_task_document(*db_, doc.task_id);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(**got, doc);
  }
  // Ids are compared case-sensitively: only the upper-case form was stored.
  auto missing = get_task_document(*db_, "proj-1");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(TaskDocumentStorageTest, IdsComeInByteOrderAndDeletesReportWhatWent) {
  auto empty = list_task_ids(*db_);
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(*empty, IsEmpty());

  // Byte order is not numeric order: "T-10" sorts before "T-2" because '1' is below '2', and
  // upper-case 'T' comes before 't'.
  for (const char* id : {"t-1", "T-2", "T-10"}) {
    ASSERT_TRUE(upsert_task_document(*db_, {id, "p", "c", "u"}).ok());
  }
  auto ids = list_task_ids(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, ElementsAre("T-10", "T-2", "t-1"));

  auto first = delete_task_document(*db_, "T-2");
  auto second = delete_task_document(*db_, "T-2");
  auto never = delete_task_document(*db_, "none");
  ASSERT_TRUE(first.ok() && second.ok() && never.ok());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_FALSE(*never);
}

TEST_F(TaskDocumentStorageTest, StoringAFolderReplacesInOrderAndRemovesOthersOnlyWhenAsked) {
  ASSERT_TRUE(upsert_task_document(*db_, {"OLD-1", "p", "old", "u"}).ok());
  // "A-1" appears twice; the later entry wins, so its content ends as "second".
  const std::vector<TaskDocument> docs = {
      {"A-1", "/k/A-1.md", "first", "u"}, {"B-1", "/k/B-1.md", "b", "u"}, {"A-1", "/k/A-1.txt", "second", "u"}};
  ASSERT_TRUE(store_task_documents(*db_, docs, /*remove_others=*/false).ok());
  auto ids = list_task_ids(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, ElementsAre("A-1", "B-1", "OLD-1"));
  auto a = get_task_document(*db_, "A-1");
  ASSERT_TRUE(a.ok() && a->has_value());
  EXPECT_EQ((*a)->content, "second");

  ASSERT_TRUE(store_task_documents(*db_, {docs[1]}, /*remove_others=*/true).ok());
  ids = list_task_ids(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, ElementsAre("B-1"));
  // With remove_others, an empty list clears the table.
  ASSERT_TRUE(store_task_documents(*db_, {}, /*remove_others=*/true).ok());
  ids = list_task_ids(*db_);
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, IsEmpty());
}

TEST_F(TaskDocumentStorageTest, KnowledgeBasePathIsAStringPreference) {
  const std::string path = "/tmp/with \"quotes\"/back\\slash/Ärger";
  ASSERT_TRUE(set_knowledge_base_path(*db_, path).ok());
  auto got = get_knowledge_base_path(*db_);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->value_or(""), path);

  // A number under the same key reads as no path, not as a failure.
  ASSERT_TRUE(feature::preferences::set_preference(*db_, "knowledge_base_path", 7).ok());
  got = get_knowledge_base_path(*db_);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace feature::knowledge
