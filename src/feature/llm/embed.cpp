/*
 * Asks the local Ollama server for the embedding of a text and compares two embeddings by cosine
 * similarity. A request passes through sending, a status check, a bounded read and parsing, and a
 * failure at any of these becomes an internal error whose message tells the stage. The comparison
 * is plain arithmetic and reports vectors it cannot compare as 0.
 */
#include "feature/llm/embed.h"

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "feature/llm/chat.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/record.h"
#include "infra/http_client/http_client.h"
#include "infra/http_client/status_text.h"

namespace feature::llm {
namespace {

using infra::AppError;
using infra::Result;
using infra::http_client::ClientOptions;
using infra::http_client::HttpClient;
using infra::http_client::HttpRequest;
using infra::http_client::HttpResponse;
using namespace std::chrono_literals;

// A server that accepts and never answers must not hold the caller for ever.
constexpr std::chrono::milliseconds kEmbedTimeout = 120s;

struct EmbeddingsRequest {
  std::string model;
  std::string prompt;
  static const infra::codec::Record<EmbeddingsRequest>& record() {
    static const infra::codec::Record<EmbeddingsRequest> r{
        "EmbeddingsRequest",
        {infra::codec::required("model", &EmbeddingsRequest::model),
         infra::codec::required("prompt", &EmbeddingsRequest::prompt)}};
    return r;
  }
};

}  // namespace

Result<std::vector<float>> embed_text(std::string_view model, std::string_view text,
                                      const OllamaEndpoints& endpoints, std::stop_token cancel) {
  // The text is sent whole; unlike a chat's user prompt it is not cut to a maximum length.
  EmbeddingsRequest body{std::string(model), std::string(text)};

  Result<HttpClient> client = HttpClient::create(ClientOptions{std::nullopt, kEmbedTimeout});
  if (!client.ok()) return AppError::internal("embed request failed: " + client.error().message());
  Result<HttpResponse> sent = client->send(HttpRequest::post_json(
      ollama_local_url("/api/embeddings", endpoints),
      infra::codec::encode_json_text(body)), std::move(cancel));
  if (!sent.ok()) return AppError::internal("embed request failed: " + sent.error().message());
  HttpResponse& response = *sent;

  if (!response.is_success()) {
    return AppError::internal("embed " + infra::http_client::status_text(response.status()) +
                              ": " + response.read_text_or_empty(infra::http_client::kQuotedBodyBytes));
  }

  Result<std::string> raw = response.read_all(kModelReplyBytes);
  if (!raw.ok()) return AppError::internal("embed parse: " + raw.error().message());
  Result<nlohmann::json> parsed = infra::codec::parse_json(*raw, infra::codec::TextRules::peer);
  if (!parsed.ok()) return AppError::internal("embed parse: " + parsed.error().message());
  const nlohmann::json& value = *parsed;

  if (!value.is_object()) return AppError::internal("embed response missing embedding");
  auto it = value.find("embedding");
  // An empty array passes this test and gives a successful but empty vector, so callers have to
  // check for that themselves.
  if (it == value.end() || !it->is_array()) {
    return AppError::internal("embed response missing embedding");
  }
  std::vector<float> vector;
  vector.reserve(it->size());
  for (const auto& element : *it) {
    // One element that is not a number fails the whole answer, since leaving it out would move the
    // later values to wrong positions.
    if (!element.is_number()) return AppError::internal("invalid embedding value");
    vector.push_back(static_cast<float>(element.get<double>()));
  }
  return vector;
}

float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  // Vectors of different lengths have no dot product. Their score of 0 lies below the search's
  // minimum, so such a lesson is dropped.
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  // For {1, 0} and {1, 1} the dot product is 1 and the norms are 1 and about 1.414, which gives a
  // score of about 0.707.
  for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  for (float x : a) norm_a += x * x;
  for (float x : b) norm_b += x * x;
  norm_a = std::sqrt(norm_a);
  norm_b = std::sqrt(norm_b);
  // A vector of zeros has no direction, and dividing by its norm would give NaN.
  if (norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
  return dot / (norm_a * norm_b);
}

}  // namespace feature::llm
