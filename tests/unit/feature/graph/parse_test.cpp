#include "feature/graph/parse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/source_tree.h"

namespace feature::graph::parse {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(test_support::fixtures_dir() + "/graph/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One line per node: "kind name start-end signature", the id checked apart.
std::vector<std::string> node_lines(const FileSymbols& symbols, const std::string& path) {
  std::vector<std::string> out;
  for (const GraphNode& n : symbols.nodes) {
    EXPECT_EQ(n.file_path, path);
    EXPECT_EQ(n.id, n.kind == NodeKind::File ? file_node_id(path) : node_id(path, n.name));
    out.push_back(fmt::format("{} {} {}-{} {}", to_text(n.kind), n.name, n.start_line, n.end_line, n.signature));
  }
  return out;
}

// One line per edge, with "F" for the file's id and "#x" for node_id(path, x).
std::vector<std::string> edge_lines(const FileSymbols& symbols, const std::string& path) {
  auto shorten = [&](const std::string& id) {
    const std::string file = file_node_id(path);
    if (id == file) return std::string("F");
    if (id.starts_with(file + "#")) return id.substr(file.size());
    return id;
  };
  std::vector<std::string> out;
  for (const GraphEdge& e : symbols.edges) {
    out.push_back(fmt::format("{} {} {}", to_text(e.kind), shorten(e.source), shorten(e.target)));
  }
  return out;
}

struct FileCase {
  std::string fixture;
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.fixture; }

class ExtractFixture : public ::testing::TestWithParam<FileCase> {};

TEST_P(ExtractFixture, NodesAndEdgesInOrder) {
  const FileCase& c = GetParam();
  const std::string path = "src/" + c.fixture;
  const std::optional<FileSymbols> symbols = parse_file(path, read_fixture(c.fixture));
  ASSERT_TRUE(symbols.has_value());
  EXPECT_EQ(node_lines(*symbols, path), c.nodes);
  EXPECT_EQ(edge_lines(*symbols, path), c.edges);
}

INSTANTIATE_TEST_SUITE_P(Languages, ExtractFixture, ::testing::Values(
    // JavaScript: no heritage edges; a let arrow reads "const"; re-exports import nothing;
    // function expressions and nested functions give nothing; a repeated name repeats its id.
    FileCase{"sample.js",
             {"file sample.js 0-14 ", "function run 2-5 function run", "class Base 6-6 class Base",
              "class Child 7-7 class Child", "function handler 8-8 const handler = () =>",
              "function late 9-9 const late = () =>", "class Exported 11-11 class Exported",
              "function run 13-13 function run"},
             {"import F file://./util", "import F file://side-effect", "uses F #run", "uses F #Base",
              "uses F #Child", "uses F #handler", "uses F #late", "uses F #Exported", "uses F #run"}},
    // TypeScript (parsed with the TSX grammar): heritage targets in the class's own file, the
    // implements list split at every comma, generic commas included.
    FileCase{"sample.ts",
             {"file sample.ts 0-11 ", "class A 1-1 class A", "class Grid 2-4 class Grid",
              "interface Point 5-5 interface Point", "interface Id 6-6 type Id",
              "struct Color 7-7 enum Color", "function make 8-8 const make = () =>",
              "function plain 9-9 function plain"},
             {"import F file://./shapes", "uses F #A", "extends #A #B", "implements #A #C",
              "implements #A #D", "uses F #Grid", "implements #Grid #Map<K", "implements #Grid #V>",
              "implements #Grid #Iterable<K>", "uses F #Point", "uses F #Id", "uses F #Color",
              "uses F #make", "uses F #plain"}},
    // Rust: a use path imports its first segment, pub use nothing; methods are named alone
    // (two `new` share an id); an impl's type keeps its generic arguments.
    FileCase{"sample.rs",
             {"file sample.rs 0-22 ", "module inner 4-4 mod inner", "module outer 5-7 mod outer",
              "struct Point 8-8 struct Point", "struct Shape 9-9 enum Shape",
              "interface Draw 10-10 trait Draw", "function new 12-12 fn new(x: i32) -> Self",
              "function new 15-15 fn new() -> Shape", "function draw 18-18 fn draw(&self)",
              "function fetch 20-20 fn fetch(url: &'a str, n: u8) -> Result<(), Error>",
              "function outer_fn 21-21 fn outer_fn()"},
             {"import F file://std", "import F file://crate", "import F file://{alpha, beta}",
              "uses F #inner", "uses F #outer", "uses F #Point", "uses F #Shape", "uses F #Draw",
              "uses F #new", "uses F #new", "uses F #draw", "implements #Wrapper<T> #Draw",
              "uses F #fetch", "uses F #outer_fn"}},
    // Python: the first module of an import (a __future__ import is a kind of its own and
    // imports nothing); a decorated function from its "def" line; decorated methods and
    // nested classes skipped; methods qualified by their class.
    FileCase{"sample.py",
             {"file sample.py 0-27 ", "function decorated 6-7 def decorated(a, b=1)",
              "function plain 9-11 def plain()", "class Shape 13-22 class Shape",
              "function Shape.area 14-15 def Shape.area(self)", "class Point 25-26 class Point"},
             {"import F file://os", "import F file://numpy", "import F file://.pkg.mod",
              "uses F #decorated", "uses F #plain", "uses F #Shape",
              "uses F #Shape.area", "uses F #Point"}},
    // Text that is not UTF-8 reads as empty: an import of "file://", a base class id ending
    // in "#", a Python signature without its parameters.
    FileCase{"bad_utf8.ts", {"file bad_utf8.ts 0-2 ", "class A 1-1 class A"},
             {"import F file://", "uses F #A", "extends #A #"}},
    FileCase{"bad_utf8.py", {"file bad_utf8.py 0-2 ", "function f 0-1 def f"}, {"uses F #f"}},
    // A syntax error stops nothing: what the parser still recognises is extracted.
    FileCase{"broken.ts",
             {"file broken.ts 0-3 ", "function good 0-0 function good", "interface Kept 2-2 interface Kept"},
             {"uses F #good", "uses F #Kept"}}));

TEST(ParseFile, NoGrammarGivesNothing) {
  for (const char* path : {"a.md", "Main.RS", "app.JS", "noext", "dir.rs/file", "a.", ".rs"}) {
    EXPECT_FALSE(parse_file(path, "fn main() {}").has_value()) << path;
  }
  EXPECT_FALSE(parse_file(std::string("a.r\xffs"), "x").has_value());
}

TEST(ParseFile, EmptyAndCommentOnlyFilesGiveTheFileNodeAlone) {
  for (const char* source : {"", "// only a comment\n/* and another */\n"}) {
    auto symbols = parse_file("dir/x.ts", source);
    ASSERT_TRUE(symbols.has_value());
    ASSERT_EQ(symbols->nodes.size(), 1u);
    EXPECT_EQ(symbols->nodes[0].id, "file://dir/x.ts");
    EXPECT_EQ(symbols->nodes[0].name, "x.ts");
    EXPECT_TRUE(symbols->edges.empty());
  }
}

TEST(ParseFile, PathThatIsNotUtf8) {
  // A path's bad bytes become U+FFFD in every id and file path.
  auto symbols = parse_file(std::string("caf\xe9/m.js"), "function f() {}\n");
  ASSERT_TRUE(symbols.has_value());
  const std::string path = "caf\xef\xbf\xbd/m.js";
  EXPECT_EQ(symbols->nodes[0].id, "file://" + path);
  EXPECT_EQ(symbols->nodes[0].file_path, path);
  ASSERT_EQ(symbols->edges.size(), 1u);
  EXPECT_EQ(symbols->edges[0].target, "file://" + path + "#f");
}

TEST(ParseFile, ManyTopLevelItemsKeepTheirOrder) {
  std::string source;
  for (int i = 0; i < 3000; ++i) source += fmt::format("function f{}() {{}}\n", i);
  auto symbols = parse_file("big.js", source);
  ASSERT_TRUE(symbols.has_value());
  ASSERT_EQ(symbols->nodes.size(), 3001u);
  EXPECT_EQ(symbols->nodes[2999].name, "f2998");
  EXPECT_EQ(symbols->nodes[2999].start_line, 2998u);
}

TEST(ParseFile, AThreadsKeptParserCarriesNothingFromOneFileToTheNext) {
  // The same file on a thread that has just parsed broken text of its grammar and a file of
  // another one, and on a new thread whose parsers are fresh.
  const std::string good = read_fixture("broken.ts") + "\nclass After extends Base {}\n";
  std::optional<FileSymbols> fresh;
  std::thread([&] { fresh = parse_file("a.ts", good); }).join();
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(parse_file("x.ts", "class { interface ( \"unterminated").has_value());
  const std::optional<FileSymbols> python = parse_file("y.py", "def f(x):\n    pass\n");
  ASSERT_TRUE(python.has_value());
  ASSERT_EQ(python->nodes.size(), 2u);  // the Python grammar, not the one parsed before it
  EXPECT_EQ(python->nodes[1].signature, "def f(x)");
  const std::optional<FileSymbols> kept = parse_file("a.ts", good);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->nodes, fresh->nodes);
  EXPECT_EQ(kept->edges, fresh->edges);
}

struct ImportCase {
  std::string text;
  std::optional<std::string> module;
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.text; }

TEST(ExtractRustUsePath, Table) {
  const std::vector<ImportCase> cases = {
      {"use std::collections::HashMap;", "std"},
      {"use crate::a::{b, c};", "crate"},
      {"use serde;", "serde"},
      {"use {a, b::c};", "{a, b"},
      {"use x;;;", "x"},
      {"pub use std::fmt;", std::nullopt},
      {"use\tstd::fmt;", std::nullopt},
      {"mod a;", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_rust_use_path(c.text), c.module) << c.text;
}

TEST(ExtractPythonImportModule, Table) {
  const std::vector<ImportCase> cases = {
      {"import os", "os"},
      {"import os, sys", "os"},
      {"import os,sys", "os"},
      {"import numpy as np", "numpy"},
      {"  from ..pkg import x  ", "..pkg"},
      {"from . import x", "."},
      {"from  a.b  import c", "a.b"},
      {"import ", std::nullopt},
      {"from ", std::nullopt},
      {"importlib", std::nullopt},
      {"x = 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_python_import_module(c.text), c.module) << c.text;
}

}  // namespace
}  // namespace feature::graph::parse
