/*
 * Copies the arguments, then masks each secret in place, so options are read from the copies.
 */
#include "app/hidden_secret.h"

#include <cstring>
#include <string_view>

namespace app {
namespace {

constexpr std::string_view kOption = "--secret";

void mask(char* value) {
  for (; *value != '\0'; ++value) *value = '*';
}

}  // namespace

void mask_secret_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == kOption) {
      // Stepping past the value keeps a secret that itself reads "--secret" from being taken as
      // another option.
      if (i + 1 < argc) mask(argv[++i]);
    } else if (arg.size() > kOption.size() && arg.starts_with(kOption) && arg[kOption.size()] == '=') {
      mask(argv[i] + kOption.size() + 1);
    }
  }
}

Arguments::Arguments(int argc, char** argv) {
  texts_.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) texts_.emplace_back(argv[i]);
  // Taken after the last copy, since a growing texts_ could move its strings.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  mask_secret_arguments(argc, argv);
}

}  // namespace app
