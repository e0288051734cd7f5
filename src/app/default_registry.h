#pragma once
// The registry of every built-in command.

#include "app/registry.h"

namespace app {

// Every built-in command, registered under its method name.
CommandRegistry default_registry();

}  // namespace app
