/*
 * Serves one immutable set of default endpoints, built on first use.
 */
#include "feature/llm/endpoints.h"

namespace feature::llm {

const OllamaEndpoints& default_ollama_endpoints() {
  static const OllamaEndpoints endpoints;
  return endpoints;
}

}  // namespace feature::llm
