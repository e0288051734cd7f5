// corvane-sidecar: the editor extension's companion process. Parses its command line, opens
// its database, binds 127.0.0.1 (and optionally a Unix socket), reports the port and serves
// until it is killed. There is no signal handling and no graceful shutdown by design: state
// that must survive lives in the database and run folders, and the spawner, forked here before
// anything else but the masking of the secret on the command line, ends the children however
// the sidecar ends.

#include <iostream>
#include <optional>
#include <system_error>

#include "app/hidden_secret.h"
#include "app/startup.h"
#include "infra/heap.h"
#include "infra/log.h"
#include "infra/process/spawner.h"

int main(int argc, char** argv) {
  // First: the spawner is forked with this memory and shows it too.
  app::Arguments arguments(argc, argv);
  // Memory that a burst of large calls took goes back to the system once they end.
  infra::heap::give_large_blocks_back();
  if (infra::Status spawner = infra::process::start_spawner(); !spawner.ok()) {
    std::cerr << "Error: cannot start the spawner: " << spawner.error().message() << std::endl;
    return 1;
  }
  std::optional<infra::heap::Trimmer> trimmer;
  try {
    infra::log::init();
    trimmer.emplace();
  } catch (const std::system_error& e) {
    // The log's writer thread or the trimmer's could not be made.
    std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
    return 1;
  }
  return app::run_sidecar(arguments.argc(), arguments.argv());
}
