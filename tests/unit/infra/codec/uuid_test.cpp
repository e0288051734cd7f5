/*
 * Generates a thousand identifiers and checks the layout of each and that none repeats.
 */
#include "infra/codec/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace infra::codec {
namespace {

TEST(UuidTest, VersionFourTextAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (int k = 0; k < 36; ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '4');
    // The variant's top two bits are binary 10, which leaves 8, 9, a or b here.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace infra::codec
