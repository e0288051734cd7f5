/*
 * Builds each path once, on first call, and returns references to that same string.
 */
#include "support/source_tree.h"

namespace test_support {

const std::string& source_dir() {
  static const std::string dir = CORVANE_SOURCE_DIR;
  return dir;
}

const std::string& fixtures_dir() {
  static const std::string dir = source_dir() + "/tests/fixtures";
  return dir;
}

}  // namespace test_support
