#pragma once
// Where the source tree lies. Only source_tree.cpp is compiled with the path: a path on every
// test's command line would make each new clone recompile every test instead of reusing the
// compiler cache.

#include <string>

namespace test_support {

const std::string& source_dir();
// tests/fixtures under source_dir().
const std::string& fixtures_dir();

}  // namespace test_support
