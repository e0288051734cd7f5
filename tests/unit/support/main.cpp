// The unit tests' entry point: children of the tests start through the spawner, as the
// sidecar's do, so it is forked before gtest or any test makes a thread.

#include <iostream>

#include <gtest/gtest.h>

#include "infra/process/spawner.h"

int main(int argc, char** argv) {
  if (infra::Status spawner = infra::process::start_spawner(); !spawner.ok()) {
    std::cerr << "cannot start the spawner: " << spawner.error().message() << std::endl;
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
