/*
 * Checks the rules that decide whether a model name runs locally or in the cloud, and under which
 * name the local server is asked for it. The functions take the name and the lists of known models
 * as arguments, so the tables need no server or environment.
 */
#include "feature/llm/model_route.h"

#include <gtest/gtest.h>

namespace feature::llm {
namespace {

using Names = std::vector<std::string>;

TEST(ModelRouteTest, ResolveLocalOllamaModel) {
  struct Case {
    const char* model;
    Names cloud;
    const char* local_name;
  };
  // Being listed in the cloud catalog is not enough for a suffix: mistral:7b changes only once
  // mistral:7b-cloud is listed too, while gpt-oss:120b changes as soon as it is listed itself.
  // Names are compared untrimmed, so "gemma4:31b " with its trailing space stays as it is.
  const Case cases[] = {
      {"gemma4:31b", {}, "gemma4:31b-cloud"},
      {"gemma4:31b-cloud", {}, "gemma4:31b-cloud"},
      {"qwen3:cloud", {}, "qwen3:cloud"},
      {"gpt-oss:120b", {}, "gpt-oss:120b"},
      {"gpt-oss:120b", {"gpt-oss:120b"}, "gpt-oss:120b-cloud"},
      {"mistral:7b", {"mistral:7b"}, "mistral:7b"},
      {"mistral:7b", {"mistral:7b", "mistral:7b-cloud"}, "mistral:7b-cloud"},
      {"llama3:8b", {}, "llama3:8b"},
      {"gemma4:31b ", {}, "gemma4:31b "},
      {"  ", {"  "}, "  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_local_ollama_model(c.model, c.cloud), c.local_name) << c.model;
  }
}

// A blank name is refused even when the catalog lists it. "x:cloudy" counts without a listing, so
// the ":cloud" part need not end the name. A listed model stops being cloud-only once it is
// installed locally.
TEST(ModelRouteTest, CloudCatalogAndCloudOnly) {
  EXPECT_FALSE(is_cloud_catalog_model(" \t", {" \t"}));
  EXPECT_FALSE(is_cloud_only_model(" ", {" "}, {}));
  EXPECT_TRUE(is_cloud_catalog_model("x:cloudy", {}));
  EXPECT_FALSE(is_free_ollama_cloud_model("gemma4:31b "));
  EXPECT_TRUE(is_free_ollama_cloud_model("gpt-oss:20b-cloud"));
  EXPECT_FALSE(is_free_ollama_cloud_model("Gemma4:31b"));
  EXPECT_TRUE(is_cloud_only_model("c", {"c"}, {}));
  EXPECT_FALSE(is_cloud_only_model("c", {"c"}, {"c"}));
}

TEST(ModelRouteTest, ResolveUseCloud) {
  struct Case {
    const char* model;
    bool requested;
    bool running;
    Names cloud;
    Names local;
    bool use_cloud;
  };
  // With the local server running, the first two rows stay local although cloud was requested.
  // With it down, a request for cloud is honoured, and an unrequested model goes there only if it
  // is in the cloud list and not in the local one.
  const Case cases[] = {
      {"gemma4:31b", true, true, {}, {}, false},
      {"c", true, true, {"c"}, {}, false},
      {"llama3", true, false, {}, {}, true},
      {"llama3", false, false, {}, {}, false},
      {"c", false, false, {"c"}, {}, true},
      {"c", false, false, {"c"}, {"c"}, false},
      {"gemma4:31b", false, false, {}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_use_cloud(c.model, c.requested, c.running, c.cloud, c.local), c.use_cloud)
        << c.model << " requested=" << c.requested << " running=" << c.running;
  }
}

}  // namespace
}  // namespace feature::llm
