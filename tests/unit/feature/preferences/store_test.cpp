/*
 * Checks that preferences round-trip as JSON and what happens when a stored row does not parse. A
 * direct read of such a row fails with InvalidParams, while a full export leaves it out and still
 * succeeds.
 */
#include "feature/preferences/store.h"

#include <gtest/gtest.h>

#include "feature/export/export.h"
#include "feature/knowledge/task_documents.h"
#include "support/test_db.h"

namespace feature::preferences {
namespace {

using infra::ErrorKind;
using PreferenceStorageTest = test_support::DatabaseTest;

TEST_F(PreferenceStorageTest, PreferencesHoldAnyJsonValue) {
  const nlohmann::json values[] = {
      "C:\\work \"quoted\" ünïcode", 42, 1.5, nullptr, false,
      nlohmann::json{{"nested", {1, 2}}}, nlohmann::json::array(),
  };
  // The key is reused, so each pass also replaces the previous value. A stored null comes back as
  // a present value, unlike the absent key below.
  for (const auto& value : values) {
    ASSERT_TRUE(set_preference(*db_, "key", value).ok());
    auto got = get_preference(*db_, "key");
    ASSERT_TRUE(got.ok() && got->has_value()) << value.dump();
    EXPECT_EQ(**got, value);
  }
  auto missing = get_preference(*db_, "absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(PreferenceStorageTest, AStoredPreferenceThatIsNotJson) {
  ASSERT_TRUE(set_preference(*db_, "fine", "yes").ok());
  // Raw SQL gets past the JSON encoding. The second value opens a quote and never closes it.
  test_support::exec_on_writer(*db_,
                          "INSERT INTO preferences VALUES ('broken', 'not json');"
                          "INSERT INTO preferences VALUES ('knowledge_base_path', '\"/p');");

  auto broken = get_preference(*db_, "broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind(), ErrorKind::InvalidParams);
  auto path = knowledge::get_knowledge_base_path(*db_);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().kind(), ErrorKind::InvalidParams);

  // Both malformed rows are skipped, so only "fine" remains.
  auto exported = export_::export_all(*db_);
  ASSERT_TRUE(exported.ok()) << exported.error().message();
  EXPECT_EQ((*exported)["preferences"], (nlohmann::json{{"fine", "yes"}}));
}

}  // namespace
}  // namespace feature::preferences
