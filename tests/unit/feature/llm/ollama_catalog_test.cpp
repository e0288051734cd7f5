/*
 * Checks where the list of installed models comes from: the server's reply when it can be used,
 * otherwise a scan of the model store on disk. The first tests exercise the parts alone, namely
 * the scan, the choice of store folder and the parsing of names. The CatalogTest cases then
 * combine them, with OLLAMA_MODELS pointing at a fixture store so that the disk list is known.
 */
#include "feature/llm/ollama_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_ollama.h"
#include "support/source_tree.h"

namespace feature::llm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Names = std::vector<std::string>;
using testing_support::ScopedEnv;

const fs::path kStore = fs::path(test_support::fixtures_dir()) / "llm" / "model_store";
// The order is by byte value: upper-case "Z" sorts before lower-case letters, and "8b" before
// "latest".
const Names kStoreModels = {"Zeta:1b", "llama3:8b", "llama3:latest", "qwen3:4b"};

TEST(ModelStoreTest, ScanListsLibraryTagsSortedByBytes) {
  // A file directly under library, a folder inside a model folder, other namespaces and other
  // registries are all left out.
  EXPECT_EQ(scan_installed_models(kStore), kStoreModels);
  EXPECT_EQ(scan_installed_models(kStore / "missing"), Names{});
  // The scan expects the store's root; started one level too deep it finds nothing and reports no
  // error.
  EXPECT_EQ(scan_installed_models(kStore / "manifests"), Names{});
}

// The variable is used exactly as set, trailing space included. Set but empty still counts as set
// and gives an empty path; only when it is unset does HOME decide.
TEST(ModelStoreTest, RootFromEnvironmentElseHome) {
  {
    ScopedEnv models("OLLAMA_MODELS", "/some/where ");
    EXPECT_EQ(resolve_models_root(), fs::path("/some/where "));
  }
  {
    ScopedEnv models("OLLAMA_MODELS", "");
    EXPECT_EQ(resolve_models_root(), fs::path());
  }
  ScopedEnv models("OLLAMA_MODELS", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(resolve_models_root(), fs::path("/home/someone/.ollama/models"));
}

TEST(ModelNamesTest, NameElseModelSortedWithoutDuplicates) {
  // A "name" that is not a string falls back to "model", so the third entry gives "c". Entries
  // with neither, or that are not objects, are skipped, the second "b" is merged, and an empty
  // name is kept.
  json body = json::parse(R"({"models":[{"name":"b"},{"model":"a"},{"name":5,"model":"c"},
                                        {"size":1},{"name":"b"},"x",{"name":""}]})");
  EXPECT_EQ(parse_model_names(body), (Names{"", "a", "b", "c"}));
  EXPECT_EQ(parse_model_names(json::object()), Names{});
  EXPECT_EQ(parse_model_names(json::parse(R"({"models":{"name":"a"}})")), Names{});
  EXPECT_EQ(parse_model_names(json::array()), Names{});
}

class CatalogTest : public testing_support::FakeOllamaTest {
 protected:
  // Keeps the disk fallback away from the models installed on the machine running the tests.
  ScopedEnv store_{"OLLAMA_MODELS", kStore.c_str()};
};

TEST_F(CatalogTest, RepliesOfTheServer) {
  struct Case {
    json reply;
    bool fails;  // fetch_ollama_catalog only
    Names names;
    bool running;
  };
  // An empty object still proves that the server runs, so the list is empty and the disk is not
  // consulted. A 500 makes both functions fall back to the disk. A body that is not JSON separates
  // them: fetch_ollama_catalog fails, while probe_live_models still gives the disk list.
  const Case cases[] = {
      {{{"json", {{"models", {{{"name", "m:1"}}, {{"name", "a:2"}}}}}}}, false, {"a:2", "m:1"}, true},
      {{{"json", json::object()}}, false, {}, true},
      {{{"status", 500}, {"body", "boom"}}, false, kStoreModels, false},
      {{{"body", "not json"}}, true, kStoreModels, false},
  };
  for (const auto& c : cases) {
    fake_->set_route("/api/tags", c.reply);
    auto catalog = fetch_ollama_catalog(endpoints_, {});
    LiveModels live = probe_live_models(endpoints_, {});
    EXPECT_EQ(live.names, c.names) << c.reply.dump();
    EXPECT_EQ(live.server_running, c.running);
    EXPECT_EQ(live.source, c.running ? "api" : "disk");
    if (c.fails) {
      ASSERT_FALSE(catalog.ok());
      EXPECT_EQ(catalog.error().kind(), infra::ErrorKind::Internal);
      // A failed result holds no catalog, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(catalog.ok()) << catalog.error().message();
    EXPECT_EQ(catalog->local_models, c.names);
    EXPECT_EQ(catalog->server_running, c.running);
    EXPECT_TRUE(catalog->cloud_models.empty());
  }
}

TEST_F(CatalogTest, ServerDownGivesTheDiskList) {
  OllamaEndpoints down;
  down.local_base = "http://127.0.0.1:1";
  auto catalog = fetch_ollama_catalog(down, {});
  ASSERT_TRUE(catalog.ok());
  EXPECT_EQ(catalog->local_models, kStoreModels);
  EXPECT_FALSE(catalog->server_running);
}

}  // namespace
}  // namespace feature::llm
