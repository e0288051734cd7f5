#include "feature/export/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/preferences/store.h"
#include "feature/schema/store.h"
#include "support/test_db.h"

namespace feature::export_ {
namespace {

using ::testing::MatchesRegex;
using namespace std::chrono;
using namespace std::chrono_literals;
using ExportTest = test_support::DatabaseTest;

infra::codec::TimePoint at(int y, unsigned mo, unsigned d, hours h, nanoseconds extra = 0ns) {
  return sys_days(year(y) / month(mo) / day(d)) + h + extra;
}

schema::SchemaRecord make_record(std::string id, const std::string& kind,
                                 infra::codec::TimePoint updated) {
  return {std::move(id), kind, "name of " + kind, nlohmann::json{{"k", kind}}, updated, updated};
}

TEST_F(ExportTest, ExportDocument) {
  auto empty = export_all(*db_);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_THAT(empty->dump(),
              MatchesRegex(R"(\{"exported_at":"[0-9T:.-]+\+00:00","preferences":\{\},)"
                           R"("schemas":\[\],"version":"1\.0"\})"));

  ASSERT_TRUE(schema::put_schema(*db_, make_record("one", "a", at(2024, 1, 1, 0h, 250ms))).ok());
  ASSERT_TRUE(schema::put_schema(*db_, make_record("two", "b", at(2024, 2, 1, 0h))).ok());
  ASSERT_TRUE(preferences::set_preference(*db_, "task_id_pattern", "^X-\\d+$").ok());
  auto full = export_all(*db_);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ((*full)["preferences"], (nlohmann::json{{"task_id_pattern", "^X-\\d+$"}}));
  ASSERT_EQ((*full)["schemas"].size(), 2u);
  EXPECT_EQ((*full)["schemas"][0].dump(),
            R"({"created_at":"2024-02-01T00:00:00Z","data":{"k":"b"},"id":"two","kind":"b",)"
            R"("name":"name of b","updated_at":"2024-02-01T00:00:00Z"})");
  EXPECT_EQ((*full)["schemas"][1]["created_at"], "2024-01-01T00:00:00.250Z");
}

}  // namespace
}  // namespace feature::export_
