/*
 * Checks the store for developer plans and manifests against a test database. A second upsert for
 * the same task id replaces the first row, and a lookup that finds nothing is a successful result
 * holding no value. Manifest listing is capped and ordered by update time, and a checkpoint
 * succeeds with or without stored rows.
 */
#include "feature/plan/store.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"
#include "support/test_db.h"

namespace feature::plan {
namespace {

namespace codec = infra::codec;

using PlanStorageTest = test_support::DatabaseTest;

TEST_F(PlanStorageTest, PlansAndManifestsKeepTheLaterWrite) {
  ASSERT_TRUE(upsert_developer_plan(*db_, {"T-1", "first", "2024-01-01T00:00:00+00:00"}).ok());
  const DeveloperPlan plan{"T-1", "second\nplan", "2024-01-02T00:00:00+00:00"};
  ASSERT_TRUE(upsert_developer_plan(*db_, plan).ok());
  auto got = get_developer_plan(*db_, "T-1");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, plan);
  // Ids are compared case-sensitively, so the lower-case form misses the stored T-1.
  EXPECT_FALSE(get_developer_plan(*db_, "t-1")->has_value());
  EXPECT_EQ(infra::codec::encode_json(plan).dump(),
            R"({"content":"second\nplan","taskId":"T-1","updatedAt":"2024-01-02T00:00:00+00:00"})");

  const Manifest manifest{"T-1", "m", "u"};
  ASSERT_TRUE(upsert_manifest(*db_, manifest).ok());
  auto got_manifest = get_manifest(*db_, "T-1");
  ASSERT_TRUE(got_manifest.ok() && got_manifest->has_value());
  EXPECT_EQ(**got_manifest, manifest);
  EXPECT_FALSE(get_manifest(*db_, "T-2")->has_value());
}

TEST_F(PlanStorageTest, ManifestListsAreClampedAndNewestFirst) {
  for (int i = 0; i < 120; ++i) {
    char updated[32];
    // Index 119 becomes 00:01:59, the latest time; zero padding keeps text order equal to time
    // order.
    std::snprintf(updated, sizeof updated, "2024-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    ASSERT_TRUE(upsert_manifest(*db_, {"T-" + std::to_string(i), "c", updated}).ok());
  }
  // The limit is clamped to 1-100: 0 still yields one row, and 1000 yields 100 of the 120 stored.
  const struct {
    std::uint64_t limit;
    std::size_t size;
  } cases[] = {{0, 1}, {1, 1}, {7, 7}, {100, 100}, {1000, 100}};
  for (const auto& c : cases) {
    auto listed = list_manifests(*db_, c.limit);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), c.size) << c.limit;
    EXPECT_EQ(listed->front().task_id, "T-119");
  }
}

TEST_F(PlanStorageTest, CheckpointSucceedsWithAnEmptyLogAndWithData) {
  EXPECT_TRUE(db_->checkpoint().ok());
  ASSERT_TRUE(upsert_manifest(*db_, {"T-1", "c", "u"}).ok());
  EXPECT_TRUE(db_->checkpoint().ok());
}

}  // namespace
}  // namespace feature::plan
