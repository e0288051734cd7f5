#include "infra/util/paginate.h"

#include <memory>
#include <numeric>

#include <gtest/gtest.h>

namespace infra::util {
namespace {

std::vector<int> numbers(int count) {
  std::vector<int> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

struct PageCase {
  int items;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;
  int first;  // first item of the page, -1 for an empty page
  std::size_t size;
  std::optional<std::string> next;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.items << " items, limit " << (c.limit ? std::to_string(*c.limit) : "none") << ", cursor "
      << (c.cursor ? "'" + *c.cursor + "'" : "none");
}

class PaginateTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PaginateTest, CutsThePage) {
  const auto& c = GetParam();
  auto page = paginate(numbers(c.items), c.limit, c.cursor);
  ASSERT_EQ(page.items.size(), c.size);
  if (c.size > 0) {
    EXPECT_EQ(page.items.front(), c.first);
    EXPECT_EQ(page.items.back(), c.first + static_cast<int>(c.size) - 1);
  }
  EXPECT_EQ(page.next_cursor, c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaginateTest,
    ::testing::Values(
        PageCase{250, std::nullopt, "0", 0, 100, "100"},
        PageCase{250, std::nullopt, "200", 200, 50, std::nullopt},
        PageCase{250, std::nullopt, std::nullopt, 0, 100, "100"},
        PageCase{30, std::nullopt, std::nullopt, 0, 30, "30"},
        // A full last page still carries a cursor; following it gives an empty page.
        PageCase{100, 50, "50", 50, 50, "100"},
        PageCase{100, 50, "100", -1, 0, std::nullopt},
        PageCase{10, 0, "3", 3, 1, "4"},
        PageCase{500, 1000, "0", 0, 100, "100"},
        // Cursors that do not read as an unsigned decimal count as 0.
        PageCase{10, 2, "abc", 0, 2, "2"},
        PageCase{10, 2, "", 0, 2, "2"},
        PageCase{10, 2, "-3", 0, 2, "2"},
        PageCase{10, 2, "2.5", 0, 2, "2"},
        PageCase{10, 2, " 4", 0, 2, "2"},
        PageCase{10, 2, "4 ", 0, 2, "2"},
        PageCase{10, 2, "+", 0, 2, "2"},
        PageCase{10, 2, "18446744073709551616", 0, 2, "2"},
        PageCase{10, 2, "+4", 4, 2, "6"},
        PageCase{10, 2, "004", 4, 2, "6"},
        PageCase{10, 2, "18446744073709551615", -1, 0, std::nullopt},
        PageCase{0, std::nullopt, std::nullopt, -1, 0, std::nullopt},
        PageCase{0, 5, "0", -1, 0, std::nullopt},
        PageCase{0, 0, "7", -1, 0, std::nullopt}));

TEST(PaginateMoveTest, ItemsAreMovedNotCopied) {
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 3; ++i) items.push_back(std::make_unique<int>(i));
  auto page = paginate(std::move(items), 2, std::optional<std::string>("1"));
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(*page.items[0], 1);
  EXPECT_EQ(*page.items[1], 2);
  EXPECT_EQ(page.next_cursor, "3");
}

}  // namespace
}  // namespace infra::util
