// Where a method's code stands: every registered method has a header of its own under
// src/rpc/commands/<prefix>/, named after the method without its prefix, no macro
// there declares its class, and no command's files include another command's header (what two
// commands share is a record or a feature header of its own).

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/default_registry.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace rpc::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMethodLine = "method() const override { return \"";
constexpr std::string_view kCommandInclude = "#include \"rpc/commands/";

// "apiTarget.get" -> "api_target_get": dots and capitals become underscores.
std::string file_stem_of(std::string_view method) {
  std::string out;
  for (char c : method) {
    if (c == '.') {
      out += '_';
    } else if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Paths relative to src/rpc/commands.
struct Headers {
  std::map<std::string, std::vector<std::string>> methods_of;  // header -> methods it returns
  std::vector<std::string> with_macros;
  // .h or .cpp -> the files under src/rpc/commands it includes
  std::map<std::string, std::vector<std::string>> includes_of;
};

Headers read_command_headers() {
  Headers out;
  const fs::path root = fs::path(test_support::source_dir()) / "src" / "rpc" / "commands";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) {
      continue;
    }
    const std::string relative = fs::relative(path, root).string();
    const std::string text = test_support::read_text(path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with(kCommandInclude)) continue;
      const std::size_t begin = kCommandInclude.size();
      out.includes_of[relative].push_back(line.substr(begin, line.find('"', begin) - begin));
    }
    if (path.extension() != ".h") continue;
    if (text.find("#define") != std::string::npos) out.with_macros.push_back(relative);
    std::vector<std::string>& methods = out.methods_of[relative];
    for (std::size_t at = text.find(kMethodLine); at != std::string::npos;
         at = text.find(kMethodLine, at + 1)) {
      const std::size_t begin = at + kMethodLine.size();
      methods.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
  }
  return out;
}

TEST(MethodFiles, EachMethodHasAHeaderOfItsOwnNamedAfterIt) {
  const Headers headers = read_command_headers();
  std::map<std::string, std::vector<std::string>> headers_of;  // method -> headers naming it
  for (const auto& [header, methods] : headers.methods_of) {
    EXPECT_LE(methods.size(), 1u) << header << " holds the commands of several methods";
    for (const std::string& method : methods) headers_of[method].push_back(header);
  }
  const app::CommandRegistry registry = app::default_registry();
  registry.for_each([&](const Command& command) {
    const std::string method(command.method());
    const auto found = headers_of.find(method);
    ASSERT_NE(found, headers_of.end()) << method << " has no header under src/rpc/commands";
    ASSERT_EQ(found->second.size(), 1u) << method;
    const fs::path header(found->second.front());
    const std::size_t dot = method.find('.');
    // "workflow.run.trace" -> workflow/run_trace.h; a method without a prefix keeps its name.
    const std::string name = file_stem_of(dot == std::string::npos ? method : method.substr(dot + 1));
    EXPECT_EQ(header.stem().string(), name) << method << " stands in " << header.string();
    if (dot != std::string::npos) {
      EXPECT_EQ(header.parent_path().string(), file_stem_of(method.substr(0, dot)))
          << method << " stands in " << header.string();
    }
  });
}

TEST(MethodFiles, NoMacroDeclaresACommand) {
  EXPECT_EQ(read_command_headers().with_macros, std::vector<std::string>{});
}

TEST(MethodFiles, ACommandIncludesNoOtherCommandsHeader) {
  const Headers headers = read_command_headers();
  std::vector<std::string> faults;
  for (const auto& [file, includes] : headers.includes_of) {
    const std::string own = fs::path(file).replace_extension(".h").string();
    for (const std::string& target : includes) {
      const auto methods = headers.methods_of.find(target);
      const bool command = methods != headers.methods_of.end() && !methods->second.empty();
      if (command && target != own) faults.push_back(file + " includes " + target);
    }
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
}

}  // namespace
}  // namespace rpc::commands
