#include "feature/knowledge/task_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_db.h"

namespace infra::storage::sqlite {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TaskDocumentStorageTest = testing::DatabaseTest;

TEST_F(TaskDocumentStorageTest, UpsertGetAndReplace) {
  const TaskDocument first{"PROJ-1", "/k/PROJ-1.md", "# One\n", "2024-01-01T00:00:00+00:00"};
  const TaskDocument second{"PROJ-1", "/other/PROJ-1.md", "", "not a date"};
  const TaskDocument blank_id{"", "/k/.md", "empty id", ""};
  for (const auto& doc : {first, second, blank_id}) {
    ASSERT_TRUE(provider_->upsert_task_document(doc).ok());
    auto got = provider_->get_task_document(doc.task_id);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(**got, doc);
  }
  auto missing = provider_->get_task_document("proj-1");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(TaskDocumentStorageTest, IdsComeInByteOrderAndDeletesReportWhatWent) {
  auto empty = provider_->list_task_ids();
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(*empty, IsEmpty());

  for (const char* id : {"t-1", "T-2", "T-10"}) {
    ASSERT_TRUE(provider_->upsert_task_document({id, "p", "c", "u"}).ok());
  }
  auto ids = provider_->list_task_ids();
  ASSERT_TRUE(ids.ok());
  EXPECT_THAT(*ids, ElementsAre("T-10", "T-2", "t-1"));

  auto first = provider_->delete_task_document("T-2");
  auto second = provider_->delete_task_document("T-2");
  auto never = provider_->delete_task_document("none");
  ASSERT_TRUE(first.ok() && second.ok() && never.ok());
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_FALSE(*never);
}

}  // namespace
}  // namespace infra::storage::sqlite
