#include "feature/content/lenient.h"

#include <gtest/gtest.h>

#include "feature/content/skill_input.h"
#include "infra/codec/record.h"

namespace feature::content {
namespace {

namespace codec = infra::codec;
using nlohmann::json;

struct Probe {
  LenientU32 count;
  LenientFlag flag;
  static const codec::Record<Probe>& record() {
    static const codec::Record<Probe> r{
        "Probe", {codec::required("count", &Probe::count), codec::defaulted("flag", &Probe::flag)}};
    return r;
  }
};

constexpr char kNoVariant[] = "data did not match any variant of untagged enum U32OrString";

TEST(LenientTest, CountIsAnIntegerOrAStringHoldingOne) {
  struct Case {
    json value;
    std::string outcome;  // the count, or the message
  };
  const Case cases[] = {
      {5, "5"},
      {0, "0"},
      {4294967295u, "4294967295"},
      {" 5 ", "5"},
      {"\t+7\n", "7"},
      {"0004294967295", "4294967295"},
      {"", "cannot parse integer from empty string"},
      {"   ", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"5a", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"++5", "invalid digit found in string"},
      {"4294967296", "number too large to fit in target type"},
      {"99999999999x", "number too large to fit in target type"},
      {4294967296u, kNoVariant},
      {-1, kNoVariant},
      {5.5, kNoVariant},
      {5.0, kNoVariant},
      {true, kNoVariant},
      {nullptr, kNoVariant},
      {json::array(), kNoVariant},
      {json::object(), kNoVariant},
  };
  for (const Case& c : cases) {
    infra::Result<Probe> got = codec::decode_json<Probe>(json{{"count", c.value}});
    const std::string outcome = got.ok() ? std::to_string(got->count.value) : got.error().message();
    EXPECT_EQ(outcome, c.outcome) << c.value.dump();
  }
}

TEST(LenientTest, FlagNeverFails) {
  struct Case {
    json value;
    std::optional<bool> flag;
  };
  const Case cases[] = {
      {true, true},        {false, false},      {"true", true},    {"TRUE", true},
      {"tRuE", true},      {" true", false},    {"yes", false},    {"1", false},
      {1, std::nullopt},   {nullptr, std::nullopt}, {json::array({true}), std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    infra::Result<Probe> got = codec::decode_json<Probe>(json{{"count", 1}, {"flag", c.value}});
    ASSERT_TRUE(got.ok()) << c.value.dump();
    EXPECT_EQ(got->flag.value, c.flag) << c.value.dump();
  }
  infra::Result<Probe> absent = codec::decode_json<Probe>(json::array({3}));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->flag.is_true());
}

TEST(SkillIdsTest, SplitsTrimsAndDropsEmptyPieces) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(parse_skill_ids(" a, ,b ,a,"), (Ids{"a", "b", "a"}));
  EXPECT_EQ(parse_skill_ids(""), Ids{});
  EXPECT_EQ(parse_skill_ids(" , "), Ids{});
  EXPECT_EQ(parse_skill_ids(",,x y,"), Ids{"x y"});
}

TEST(SkillIdsTest, NoIdsMeansNoLookupAndNoWarning) {
  SkillSelection selection;
  selection.skill_ids = " , ,";
  selection.bundled_skills_dir = "/nonexistent/skills";
  infra::Result<SkillContextInput> got = resolve_skill_context_for_input(selection);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->context);
  EXPECT_TRUE(got->warnings.empty());
}

}  // namespace
}  // namespace feature::content
