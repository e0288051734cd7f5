#include "infra/process/launch.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace infra::process {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The child may start in another folder, where the same relative name would be another program.
TEST(ResolveProgramTest, AProgramOnARelativeEntryIsGivenByTheAbsolutePathItWasFoundAt) {
  TempDir dir;
  const fs::path tool = dir.write("corvane-probe-tool", "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  const std::string relative = fs::relative(dir.path(), fs::current_path()).string();
  ASSERT_FALSE(relative.starts_with('/'));
  for (const std::string& entry : {relative, relative + "/", "./" + relative}) {
    SCOPED_TRACE(entry);
    auto found = resolve_program("corvane-probe-tool", {{"PATH", "/no/such/folder:" + entry + ":/usr/bin"}});
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_TRUE(fs::path(*found).is_absolute()) << *found;
    EXPECT_TRUE(fs::equivalent(*found, tool)) << *found;
  }
  // A path the caller gives is its own, relative or not.
  EXPECT_EQ(resolve_program("./corvane-probe-tool", {}).value(), "./corvane-probe-tool");
}

}  // namespace
}  // namespace infra::process
