/*
 * Exercises put, get, list and delete of schema records on a real database, and reads raw columns
 * to fix the stored form as well. Rows with foreign time offsets or damaged content are inserted
 * by plain SQL, which goes around the formatting done by put_schema. Absence is a normal result
 * throughout, while a row that cannot be decoded is a storage error for the calls that read it.
 */
#include "feature/schema/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/export/export.h"
#include "support/test_db.h"

namespace feature::schema {
namespace {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using infra::ErrorKind;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Statement;

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the hour and fraction to midnight UTC of the day: at(2024, 5, 1, 9h, 250ms) is
// 2024-05-01T09:00:00.250Z.
codec::TimePoint at(int y, unsigned mo, unsigned d, hours h, nanoseconds extra = 0ns) {
  return sys_days(year(y) / month(mo) / day(d)) + h + extra;
}

// The one time fills both created_at and updated_at, and data becomes the object {"k": kind}.
SchemaRecord make_record(std::string id, const std::string& kind, codec::TimePoint updated) {
  return {std::move(id), kind, "name of " + kind, nlohmann::json{{"k", kind}}, updated, updated};
}

std::vector<std::string> ids_of(const std::vector<SchemaRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

class SchemaStorageTest : public test_support::DatabaseTest {
 protected:
  // The stored text of one column, read straight from the table.
  std::string stored(std::string_view sql) {
    // A query without a row becomes an error, so it cannot pass for an empty column.
    auto text = db_->with_reader([&](Connection& conn) -> Result<std::string> {
      CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare(sql));
      CORVANE_ASSIGN_OR_RETURN(bool row, stmt.step());
      if (!row) return AppError::storage("no row");
      return stmt.text(0);
    });
    // ASSERT macros need a void function, so the failure is recorded here and the caller goes on
    // with an empty text.
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? *text : "";
  }
};

TEST_F(SchemaStorageTest, PutGetReplaceAndDelete) {
  // The fraction of 123456789 ns and the null inside the array show that neither precision nor
  // nulls get lost on the way through the stored text.
  SchemaRecord first{"id-1", "form", "Form", nlohmann::json{{"b", {true, nullptr}}, {"a", 1}},
                     at(2024, 5, 1, 9h, 123456789ns), at(2024, 5, 1, 9h, 500ms)};
  ASSERT_TRUE(put_schema(*db_, first).ok());
  auto got = get_schema(*db_, "id-1");
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, first);

  // Same id, but the other fields all differ, created_at and a null data included: a put replaces
  // the whole row and keeps nothing of the old one.
  SchemaRecord second{"id-1", "other", "Other", nullptr, at(2025, 1, 2, 3h), at(2025, 1, 2, 4h)};
  ASSERT_TRUE(put_schema(*db_, second).ok());
  got = get_schema(*db_, "id-1");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, second);

  // An unknown id is a success holding an empty optional; callers must check both levels.
  auto missing = get_schema(*db_, "id-2");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // The flag tells whether a row was removed, so deleting twice is harmless and the second call
  // reports false.
  auto deleted = delete_schema(*db_, "id-1");
  auto again = delete_schema(*db_, "id-1");
  ASSERT_TRUE(deleted.ok() && again.ok());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(*again);
}

TEST_F(SchemaStorageTest, StoredFormIsCompactJsonAndOffsetTimes) {
  // The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 1500 us
  // needs six and becomes .001500, while 7 ns needs all nine.
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2024-05-01T09:00:00+00:00"},
      {250ms, "2024-05-01T09:00:00.250+00:00"},
      {1500us, "2024-05-01T09:00:00.001500+00:00"},
      {7ns, "2024-05-01T09:00:00.000000007+00:00"},
  };
  // The rounds reuse the id "r" and rely on replacement, so the SELECT finds the row just written.
  for (const auto& c : cases) {
    SchemaRecord record{"r", "k", "n", nlohmann::json{{"z", 1}, {"a", {1, "x y"}}},
                        at(2024, 5, 1, 9h, c.fraction), at(2024, 5, 1, 9h)};
    ASSERT_TRUE(put_schema(*db_, record).ok());
    EXPECT_EQ(stored("SELECT created_at FROM schemas WHERE id = 'r'"), c.text);
  }
  // The keys were given as z, then a, and come back sorted because nlohmann::json orders them. No
  // space stands between tokens, but the one inside "x y" stays.
  EXPECT_EQ(stored("SELECT data FROM schemas WHERE id = 'r'"), R"({"a":[1,"x y"],"z":1})");
}

TEST_F(SchemaStorageTest, ATimeWithAnOtherOffsetReadsBackInUtc) {
  // The values follow the column order id, kind, name, data, created_at, updated_at. 12:00 at
  // +02:00 is 10:00 UTC, and a Z suffix is read as well as a numeric offset.
  test_support::exec_on_writer(*db_,
                          "INSERT INTO schemas VALUES ('x', 'k', 'n', '{}', "
                          "'2024-05-01T12:00:00+02:00', '2024-05-01T12:00:00Z');");
  auto got = get_schema(*db_, "x");
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "" : got.error().message());
  EXPECT_EQ((*got)->created_at, at(2024, 5, 1, 10h));
  EXPECT_EQ((*got)->updated_at, at(2024, 5, 1, 12h));
}

TEST_F(SchemaStorageTest, ListsNewestFirstAndFiltersOnTheExactKind) {
  // Inserted in an order that differs from the expected one, so insertion order cannot pass for
  // sorting.
  ASSERT_TRUE(put_schema(*db_, make_record("old", "a", at(2024, 1, 1, 0h))).ok());
  ASSERT_TRUE(put_schema(*db_, make_record("new", "a", at(2024, 3, 1, 0h))).ok());
  ASSERT_TRUE(put_schema(*db_, make_record("mid", "b", at(2024, 2, 1, 0h))).ok());
  ASSERT_TRUE(put_schema(*db_, make_record("blank", "", at(2023, 1, 1, 0h))).ok());

  // No kind means no filter, whereas an empty kind is a filter that matches just the record with
  // an empty kind. "A" finds nothing, as case counts.
  const struct {
    std::optional<std::string_view> kind;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, {"new", "mid", "old", "blank"}},
      {"a", {"new", "old"}},
      {"A", {}},
      {"", {"blank"}},
      {"none", {}},
  };
  for (const auto& c : cases) {
    auto listed = list_schemas(*db_, c.kind);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(ids_of(*listed), c.ids) << (c.kind ? *c.kind : "(none)");
  }
}

TEST_F(SchemaStorageTest, ADamagedRowFailsTheCallsThatReachIt) {
  ASSERT_TRUE(put_schema(*db_, make_record("good", "a", at(2024, 1, 1, 0h))).ok());
  // The damaged rows have kinds of their own, so a filtered list can reach one of them or stay
  // clear of them all.
  test_support::exec_on_writer(*db_,
                          "INSERT INTO schemas VALUES ('bad-json', 'b', 'n', '{oops', "
                          "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                          "INSERT INTO schemas VALUES ('bad-time', 'c', 'n', '{}', "
                          "'yesterday', '2024-01-01T00:00:00Z');"
                          "INSERT INTO schemas VALUES ('blob', 'd', 'n', X'00', "
                          "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");

  for (const char* id : {"bad-json", "bad-time", "blob"}) {
    auto got = get_schema(*db_, id);
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(got.error().kind(), ErrorKind::Storage) << id;
  }
  // Column indexes count from zero, so 3 is the fourth column, data.
  EXPECT_EQ(get_schema(*db_, "blob").error().message(),
            "invalid column type Blob at index: 3, name: data");
  // Listing everything, listing the damaged kind and exporting fail as a whole instead of silently
  // leaving the row out.
  EXPECT_FALSE(list_schemas(*db_, std::nullopt).ok());
  EXPECT_FALSE(list_schemas(*db_, "b").ok());
  EXPECT_FALSE(feature::export_::export_all(*db_).ok());

  auto good = get_schema(*db_, "good");
  ASSERT_TRUE(good.ok() && good->has_value());
  // The kind filter keeps the damaged rows from being decoded, so this list still works.
  auto other_kind = list_schemas(*db_, "a");
  ASSERT_TRUE(other_kind.ok());
  EXPECT_THAT(ids_of(*other_kind), ElementsAre("good"));
}
}  // namespace
}  // namespace feature::schema
