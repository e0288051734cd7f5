/*
 * Parses one document of plain, quoted, tagged and block scalars and checks which JSON type and
 * value each comes out as.
 */
#include "infra/codec/yaml_scalar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "infra/codec/yaml_reader.h"

namespace infra::codec {
namespace {

TEST(YamlScalarTest, CoreSchemaScalars) {
  auto v = parse_yaml(
      "tilde: ~\nnull: null\nNull: Null\nempty:\nquoted_true: \"true\"\nbool: True\nnot_bool: yes\n"
      "mixed: tRue\nint: 10\nneg: -5\nplus: +5\nhex: 0x10\noct: 0o17\nfloat: 1.5\nexp: 1e3\n"
      "dot: .5\ninf: .inf\nninf: -.inf\nnan: .nan\nunder: 1_000\nstr: !!str 10\nbig: 18446744073709551616\n"
      "lit: |\n  a\n  b\n");
  ASSERT_TRUE(v.ok()) << v.error().message();
  const json& j = *v;
  EXPECT_TRUE(j["tilde"].is_null());
  EXPECT_TRUE(j["null"].is_null());
  EXPECT_TRUE(j["Null"].is_null());
  EXPECT_TRUE(j["empty"].is_null());
  EXPECT_EQ(j["quoted_true"], "true");
  EXPECT_EQ(j["bool"], true);
  // The YAML 1.1 spelling yes stays text here, and so does tRue below, since null and boolean
  // words match in fixed letter cases.
  EXPECT_EQ(j["not_bool"], "yes");
  EXPECT_EQ(j["mixed"], "tRue");
  EXPECT_EQ(j["int"], 10);
  EXPECT_EQ(j["neg"], -5);
  EXPECT_EQ(j["plus"], 5);
  EXPECT_EQ(j["hex"], 16);
  EXPECT_EQ(j["oct"], 15);
  EXPECT_EQ(j["float"], 1.5);
  EXPECT_EQ(j["exp"], 1000.0);
  EXPECT_EQ(j["dot"], 0.5);
  EXPECT_TRUE(std::isinf(j["inf"].get<double>()) && j["inf"].get<double>() > 0);
  EXPECT_TRUE(std::isinf(j["ninf"].get<double>()) && j["ninf"].get<double>() < 0);
  EXPECT_TRUE(std::isnan(j["nan"].get<double>()));
  EXPECT_EQ(j["under"], "1_000");
  // The !!str tag overrides the number that the bare 10 would give.
  EXPECT_EQ(j["str"], "10");
  // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit integer, so it falls back
  // to a floating point number instead of failing.
  EXPECT_TRUE(j["big"].is_number_float());
  EXPECT_EQ(j["lit"], "a\nb\n");
}

}  // namespace
}  // namespace infra::codec
