/*
 * Covers the payload file that a PPTX export hands to its renderer: its name and text, its
 * creation and removal, and the clearing of files left by killed exports. JsonCleanup owns the
 * created file and deletes it when destroyed. The tests also check that files, links and live
 * payloads belonging to someone else survive, since they can sit under the same names.
 */
#include "feature/presentation/pptx.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace feature::presentation {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using namespace std::chrono_literals;

TEST(PptxTest, PayloadFileBesideTheOutput) {
  // Only a final .pptx extension is replaced. A name that is just ".pptx" has no extension by
  // filesystem rules, so the suffix is appended to the whole name.
  const std::pair<std::string, std::string> cases[] = {
      {"/out/deck.pptx", "/out/deck.payload.json"},
      {"deck.pptx", "deck.payload.json"},
      {"/out/deck", "/out/deck.payload.json"},
      {"/out/my.deck.pptx", "/out/my.deck.payload.json"},
      {"/out/.pptx", "/out/.pptx.payload.json"},
  };
  for (const auto& [output, payload] : cases) EXPECT_EQ(payload_file_path(output).string(), payload);
}

TEST(PptxTest, PayloadTextHasSortedKeysAndTheThemeWhenItApplies) {
  PresentationPayload deck{"T", 1, {{"H", ContentType::CodeBlock, {}, ""}}};
  const std::string bare =
      R"({"slideCount":1,"slides":[{"content":[],"contentType":"code_block","header":"H","speakerNotes":""}],"title":"T"})";
  // A theme is left out when it is blank or exactly "default"; the comparison uses neither
  // trimming nor case folding, so " default" and "Default" are written as given. The expected text
  // drops the closing brace of the bare form and appends visualTheme, which sorts after title.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, bare},
      {std::string(""), bare},
      {std::string("  \t"), bare},
      {std::string("default"), bare},
      {std::string(" dark "), bare.substr(0, bare.size() - 1) + R"(,"visualTheme":" dark "})"},
      {std::string("Default"), bare.substr(0, bare.size() - 1) + R"(,"visualTheme":"Default"})"},
      {std::string(" default"), bare.substr(0, bare.size() - 1) + R"(,"visualTheme":" default"})"},
  };
  for (const auto& [theme, text] : cases) EXPECT_EQ(payload_file_text(deck, theme), text) << theme.value_or("-");
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PptxTest, ATakenPayloadNameIsLeftAloneAndAFreshNameIsUsed) {
  TempDir dir;
  const fs::path output = dir.path() / "deck.pptx";
  const fs::path theirs = dir.write("deck.payload.json", "not ours");
  infra::Result<JsonCleanup> created = create_payload_file(output, "{}");
  ASSERT_TRUE(created.ok()) << created.error().message();
  // The path is copied out first, because the cleanup object is moved from before the later
  // checks.
  const fs::path ours = created->path();
  EXPECT_NE(ours, theirs);
  EXPECT_EQ(ours.parent_path(), dir.path());
  EXPECT_EQ(read(ours), "{}");
  { JsonCleanup done = std::move(*created); }
  // The block above took ownership and ended, which deleted the file.
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read(theirs), "not ours");

  // A link at the name is not followed either.
  fs::remove(theirs);
  const fs::path target = dir.write("elsewhere.txt", "keep");
  fs::create_symlink(target, theirs);
  infra::Result<JsonCleanup> beside = create_payload_file(output, "{}");
  ASSERT_TRUE(beside.ok());
  EXPECT_NE(beside->path(), theirs);
  EXPECT_EQ(read(target), "keep");
}

TEST(PptxTest, ATimedOutRendererLeavesNoPayloadFile) {
  TempDir dir;
  // The script sleeps for 10 seconds against a 300 ms limit, so finishing within 5 seconds shows
  // that the export did not wait for it.
  const fs::path renderer = dir.write("presentation-renderer", "#!/bin/sh\nsleep 10\n");
  fs::permissions(renderer, fs::perms::owner_all);
  const fs::path output = dir.path() / "out" / "deck.pptx";
  PresentationPayload deck{"T", 0, {}};
  const auto start = std::chrono::steady_clock::now();
  infra::exec::KeyedLocks locks;
  infra::Status st = render_pptx_via_python(infra::process::SpawnerSupervisor(), locks, renderer.string(),
                                            output.string(), deck, std::nullopt, {}, 300ms);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "process timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The test never creates the "out" directory, and is_empty throws on a missing path, so this
  // also needs the export to have made it.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

// A file is removed only if both its name and its content fit. The name is the deck's own,
// optionally with eight lower-case hex digits, and the content must be the payload text as the
// exporter writes it, or a cut-off beginning of it.
TEST(PptxTest, AStartingExportRemovesOnlyThePayloadFilesKilledExportsOfItsDeckLeft) {
  struct Case {
    const char* name;
    std::string content;
    bool removed;
  };
  const std::string payload = payload_file_text({"T", 0, {}}, std::nullopt);
  const Case cases[] = {
      {"deck.payload.json", payload, true},
      {"deck.payload.0123abcd.json", payload, true},
      // Cut short by the kill.
      {"deck.payload.json", payload.substr(0, 20), true},
      // An export fills its file only once it holds the lock: an empty one may be just made.
      {"deck.payload.json", "", false},
      {"deck.payload.json", "someone else's", false},
      {"deck.payload.json", R"({"slideCount": 1})", false},
      {"other.payload.json", payload, false},
      {"deck.payload.0123ABCD.json", payload, false},
      {"deck.payload.0123abc.json", payload, false},
      {"deck.json", payload, false},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps a file that was rightly left alone from affecting the
    // next one.
    TempDir dir;
    const fs::path file = dir.write(c.name, c.content);
    remove_stale_payload_files(dir.path() / "deck.pptx");
    EXPECT_EQ(!fs::exists(file), c.removed) << c.name << " holding '" << c.content << "'";
  }
}

TEST(PptxTest, ALiveExportsPayloadAndALinkAtTheNameAreLeftAlone) {
  TempDir dir;
  const fs::path output = dir.path() / "deck.pptx";
  {
    const std::string payload = payload_file_text({"T", 0, {}}, std::nullopt);
    // Name and content would match a stale file here; it stays because its owner is still alive.
    infra::Result<JsonCleanup> live = create_payload_file(output, payload);
    ASSERT_TRUE(live.ok());
    remove_stale_payload_files(output);
    EXPECT_EQ(read(live->path()), payload);
  }
  // The block above has ended and removed the live payload, which frees the plain name for the
  // link. The target holds genuine payload text, so content alone would not protect it.
  const fs::path target = dir.write("elsewhere.json", payload_file_text({"T", 0, {}}, std::nullopt));
  fs::create_symlink(target, dir.path() / "deck.payload.json");
  remove_stale_payload_files(output);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "deck.payload.json"));
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace feature::presentation
