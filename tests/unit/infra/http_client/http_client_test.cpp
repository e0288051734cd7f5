/*
 * Drives HttpClient against local servers and checks what a caller sees: replies read whole or in
 * pieces, bounds, time-outs, stops, redirects, refused headers and failed connections. In the
 * tests that use the fake server, a route is set first, the request is sent, and then both the
 * response and the requests the fake recorded are compared. Failures before the head arrives come
 * back from send, later ones from next_chunk or read_all, and an HTTP error status is not a
 * failure at all. One raw socket peer covers a reply cut short, and status_text and
 * resolve_reference are tested directly without a server.
 */
#include "infra/http_client/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "infra/http_client/status_text.h"
#include "support/fake_ollama.h"
#include "support/loopback_listener.h"
#include "support/sizes.h"

namespace infra::http_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeOllama;

TEST(StatusTextTest, CodeAndReasonPhrase) {
  struct Case {
    int status;
    const char* text;
  };
  // A code without a known phrase gives the bare number, with no space after it, as 599 shows.
  const Case cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

class HttpClientTest : public testing_support::FakeOllamaTest {
 protected:
  // Makes a new client for each call. The tests use it as a temporary, so the response they go on
  // reading has outlived the client that sent the request.
  static HttpClient client(ClientOptions options = {}) { return *HttpClient::create(options); }
};

TEST_F(HttpClientTest, PostsJsonAndReadsTheWholeReply) {
  fake_->set_route("/echo", {{"status", 201}, {"json", {{"a", 1}}}});
  Result<HttpResponse> response = client().send(
      HttpRequest::post_json(fake_->base_url() + "/echo", R"({"x":"y"})"), {});
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ(response->status(), 201);
  EXPECT_TRUE(response->is_success());
  // The fake writes its JSON with a space after the colon, so the text differs from the compact
  // form used for requests.
  EXPECT_EQ(*response->read_all(1 << 20), R"({"a": 1})");

  auto requests = fake_->requests_to("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(requests[0]["body"], R"({"x":"y"})");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back while
  // it waits for the server's go-ahead.
  EXPECT_FALSE(requests[0]["headers"].contains("expect"));
}

TEST_F(HttpClientTest, StreamedBodyArrivesPieceByPiece) {
  // The pause between chunks keeps them apart on the way; sent at once, they could arrive joined
  // and the comparison of pieces would fail.
  fake_->set_route("/s", {{"chunks", {"one\n", "two\n", "three"}}, {"chunk_delay", 0.05}});
  Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/s"), {});
  ASSERT_TRUE(response.ok());
  std::vector<std::string> pieces;
  while (true) {
    auto chunk = response->next_chunk();
    ASSERT_TRUE(chunk.ok()) << chunk.error().message();
    // The end of the body is a successful result holding no piece, unlike a failed read, which is
    // an error.
    if (!chunk->has_value()) break;
    pieces.push_back(**chunk);
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"one\n", "two\n", "three"}));
}

TEST_F(HttpClientTest, HandsOutTheResponseHeaders) {
  fake_->set_route("/h", {{"headers", {{"Mcp-Session-Id", "abc123"}, {"X-Spaced", "  v  "}}},
                          {"body", "{}"}});
  Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/h"), {});
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->header("mcp-session-id"), "abc123");
  EXPECT_EQ(response->header("MCP-SESSION-ID"), "abc123");
  // The blanks around the value belong to the header line, not to the value, so "  v  " reads as
  // "v".
  EXPECT_EQ(response->header("x-spaced"), "v");
  EXPECT_EQ(response->header("X-Absent"), std::nullopt);
  // Lookup by name ignores case, but the list keeps each name in the spelling the server used.
  bool named_as_sent = false;
  for (const auto& [name, value] : response->headers()) named_as_sent |= name == "Mcp-Session-Id";
  EXPECT_TRUE(named_as_sent);
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotAFailure) {
  fake_->set_route("/missing", {{"status", 404}, {"body", "nope"}});
  Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/missing"), {});
  // The exchange itself worked, so the result is ok and the caller has to look at the status; the
  // error body stays readable.
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->status(), 404);
  EXPECT_FALSE(response->is_success());
  EXPECT_EQ(*response->read_all(1 << 20), "nope");
}

TEST_F(HttpClientTest, BodiesAreReadUpToTheCallersBound) {
  // Three bytes long, so in the body of /error it takes up bytes 3 to 5 of 7.
  const std::string euro = "\xE2\x82\xAC";
  fake_->set_scenario({{"routes",
                        {{"/exact", {{"body", std::string(64 * 1024, 'a')}}},
                         {"/over", {{"body", std::string(64 * 1024 + 1, 'a')}}},
                         {"/endless", {{"flood", json::object()}}},
                         {"/error", {{"status", 500}, {"body", "ab" + euro + "cd"}}}}}});
  // Sends a new request each time, since a body can be read once. It uses EXPECT because ASSERT
  // returns without a value, which a lambda that returns a response cannot do.
  auto get = [&](const std::string& path) {
    Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + path), {});
    EXPECT_TRUE(response.ok());
    return std::move(response).value();
  };
  // The bound is inclusive: 65536 bytes pass a bound of 65536, and the next route, one byte
  // longer, is refused.
  EXPECT_EQ(get("/exact").read_all(64 * 1024)->size(), 64u * 1024);
  EXPECT_EQ(get("/over").read_all(64 * 1024).error(),
            AppError::internal("response body exceeds 64 KiB"));
  // A body without end fails as soon as it passes the bound, long before any time-out.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/endless").read_all(1 << 20).error(),
            AppError::internal("response body exceeds 1 MiB"));
  // Unlike read_all, this call cuts the text at the limit instead of failing, so even an endless
  // body gives its first ten bytes.
  EXPECT_EQ(get("/endless").read_text_or_empty(10), std::string(10, 'x'));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // A quote that would end inside a character ends before it.
  EXPECT_EQ(get("/error").read_text_or_empty(4), "ab");
  // A limit of 4 would keep two of the sign's three bytes, so the sign is left out; a limit of 5
  // ends exactly after it.
  EXPECT_EQ(get("/error").read_text_or_empty(5), "ab" + euro);
  EXPECT_EQ(get("/error").read_text_or_empty(100), "ab" + euro + "cd");
}

// A header line is refused before anything is sent, whatever the header; the message names
// the header and never shows the value.
TEST_F(HttpClientTest, HeadersThatWouldBreakTheRequestLineAreRefusedBeforeSending) {
  struct Case {
    std::string name, value, message;
  };
  const Case cases[] = {
      {"Authorization", "Bearer t\r\nX-Injected: 1", "invalid value for header Authorization"},
      {"Authorization", "t\r\n\r\nGET /smuggled HTTP/1.1", "invalid value for header Authorization"},
      {"X-Api-Key", "secret\n", "invalid value for header X-Api-Key"},
      {"X-Api-Key", std::string("sec\0ret", 7), "invalid value for header X-Api-Key"},
      {"X-Injected: 1\r\nX-Key", "secret", "invalid header name (header 2)"},
      {"", "secret", "invalid header name (header 2)"},
      {"Bad Name", "secret", "invalid header name (header 2)"},
  };
  fake_->set_route("/h", {{"body", "{}"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HttpRequest request = HttpRequest::get(fake_->base_url() + "/h");
    // The header under test comes second, behind a good one. That is the 2 in "(header 2)",
    // counted from one: a bad name is reported by its place, not by its text.
    request.headers = {{"Accept", "application/json"}, {c.name, c.value}};
    Result<HttpResponse> response = client().send(std::move(request), {});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(response.error().message(), c.message);
    EXPECT_EQ(response.error().message().find("secret"), std::string::npos);
  }
  // No case got as far as the fake, not even with its first, valid header.
  EXPECT_TRUE(fake_->requests_to("/h").empty());

  // Tabs and UTF-8 are allowed in a value, so the check must not refuse everything outside plain
  // ASCII text. The count of one below is this request alone.
  HttpRequest fine = HttpRequest::get(fake_->base_url() + "/h");
  fine.headers = {{"X-Note", "tab\tand caf\xc3\xa9"}};
  ASSERT_TRUE(client().send(std::move(fine), {}).ok());
  EXPECT_EQ(fake_->requests_to("/h").size(), 1u);
}

TEST_F(HttpClientTest, ConnectionRefusedFailsTheSend) {
  // Port 1 on loopback has no listener in the test's network.
  Result<HttpResponse> response = client().send(HttpRequest::get("http://127.0.0.1:1/"), {});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().kind(), ErrorKind::Internal);
  // The message says which host could not be reached.
  EXPECT_NE(response.error().message().find("127.0.0.1"), std::string::npos)
      << response.error().message();
}

TEST_F(HttpClientTest, TotalTimeoutBeforeTheHeadFailsTheSend) {
  fake_->set_route("/hang", {{"hang", true}, {"hang_seconds", 5}});
  auto start = std::chrono::steady_clock::now();
  // The second option is the limit for the whole exchange; the first is left unset so that it
  // plays no part in the result.
  Result<HttpResponse> response = client(ClientOptions{std::nullopt, 300ms})
                                      .send(HttpRequest::get(fake_->base_url() + "/hang"), {});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().message().find("timed out"), std::string::npos)
      << response.error().message();
  // The margin is wide for slow machines, yet below the 5 s after which the fake would let go by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the fake would hang for 5 s";
}

TEST_F(HttpClientTest, TotalTimeoutWhileReadingKeepsThePiecesAlreadyReceived) {
  // Long enough that a loaded machine still gets the head and first piece in time.
  fake_->set_route("/drip", {{"chunks", {"first\n"}}, {"hang_after", true}, {"hang_seconds", 8}});
  Result<HttpResponse> response = client(ClientOptions{std::nullopt, 2s})
                                      .send(HttpRequest::get(fake_->base_url() + "/drip"), {});
  ASSERT_TRUE(response.ok()) << response.error().message();
  // The head and the first piece come well within the 2 s, so this read succeeds. The fake then
  // sends nothing for 8 s, and the limit runs out during the next read, which fails without taking
  // back the piece already handed out.
  auto first = response->next_chunk();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->value_or(""), "first\n");
  auto second = response->next_chunk();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("timed out"), std::string::npos);
}

TEST_F(HttpClientTest, StopRequestFromAnotherThreadEndsAWaitingSend) {
  fake_->set_route("/hang", {{"hang", true}, {"hang_seconds", 10}});
  std::stop_source stop;
  // The stop comes while the fake holds the request.
  std::jthread stopper([&] {
    EXPECT_TRUE(fake_->wait_for_request("/hang"));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> response =
      client().send(HttpRequest::get(fake_->base_url() + "/hang"), stop.get_token());
  ASSERT_FALSE(response.ok());
  // The exact text tells a stop from a time-out or a lost connection.
  EXPECT_EQ(response.error().message(), "request cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s) << "the fake would hang for 10 s";
}

TEST_F(HttpClientTest, StopRequestEndsAStreamedRead) {
  fake_->set_route("/drip", {{"chunks", {"first\n"}}, {"hang_after", true}, {"hang_seconds", 10}});
  std::stop_source stop;
  Result<HttpResponse> response =
      client().send(HttpRequest::get(fake_->base_url() + "/drip"), stop.get_token());
  ASSERT_TRUE(response.ok());
  // The first piece is taken before the stopper starts, so the stop falls on the read after it and
  // not on this one.
  ASSERT_TRUE(response->next_chunk().ok());
  std::jthread stopper([&] {
    // Gives the main thread time to be waiting in next_chunk when the stop comes.
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto next = response->next_chunk();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(), "request cancelled");
}

TEST_F(HttpClientTest, ReadAllGivesTheRestAfterTheFirstPieces) {
  fake_->set_route("/s", {{"chunks", {"one\n", "two\n", "three"}}, {"chunk_delay", 0.05}});
  Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/s"), {});
  ASSERT_TRUE(response.ok());
  auto first = response->next_chunk();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->value_or(""), "one\n");
  // read_all goes on from where next_chunk left off and does not repeat the piece already taken.
  EXPECT_EQ(*response->read_all(1 << 20), "two\nthree");
}

TEST_F(HttpClientTest, LargeBodyArrivesWhole) {
  std::string body;
  // Numbered lines make a lost, repeated or swapped stretch visible, which a body of one repeated
  // letter would hide. The loop ends just past 3 MiB, under the 4 MiB bound used for reading.
  for (int i = 0; body.size() < (3 << 20); ++i) body += "line " + std::to_string(i) + "\n";
  fake_->set_route("/big", {{"body", body}});
  Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/big"), {});
  ASSERT_TRUE(response.ok());
  Result<std::string> read = response->read_all(4 << 20);
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not 3 MiB of text twice.
  EXPECT_TRUE(*read == body) << read->size() << " bytes of " << body.size();
}

// A body that arrives faster than it is read waits in the connection, not in one growing
// piece; what follows a piece read is still read whole.
TEST_F(HttpClientTest, ABodyFasterThanItsReaderComesInBoundedPieces) {
  std::string body;
  for (int i = 0; body.size() < (3 << 20); ++i) body += "line " + std::to_string(i) + "\n";
  fake_->set_route("/big", {{"body", body}});
  // The first round reads pieces to the end; the second changes to read_all once more than 1 MiB
  // has been read, while data may still be held back.
  for (bool read_rest : {false, true}) {
    Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + "/big"), {});
    ASSERT_TRUE(response.ok());
    std::string read;
    std::size_t largest = 0;
    while (true) {
      auto chunk = response->next_chunk();
      ASSERT_TRUE(chunk.ok()) << chunk.error().message();
      if (!chunk->has_value()) break;
      // Measures the pieces of next_chunk alone; what read_all returns is one large string by
      // design and does not count.
      largest = std::max(largest, (*chunk)->size());
      read += **chunk;
      if (read_rest && read.size() > (1 << 20)) {
        Result<std::string> rest = response->read_all(4 << 20);
        ASSERT_TRUE(rest.ok()) << rest.error().message();
        read += *rest;
        break;
      }
    }
    EXPECT_TRUE(read == body) << read.size() << " bytes of " << body.size();
    // 64 KiB held, and the one piece of at most 16 KiB that curl hands over at a time.
    EXPECT_LE(largest, (64 + 16) * 1024u);
  }
}

// Bodies of the sizes around the pieces the client holds for a piece reader (64 KiB) and those
// curl hands over (16 KiB), read piece by piece and whole: each reads back exactly, whole up to
// the caller's bound and refused a byte past it.
TEST_F(HttpClientTest, BodiesOfAnySizeReadBackExactly) {
  for (std::size_t n : test_support::sizes_around({16 * 1024, 64 * 1024})) {
    SCOPED_TRACE(n);
    const std::string body = test_support::patterned(n);
    fake_->set_route("/b", {{"body", body}});
    Result<HttpResponse> pieces = client().send(HttpRequest::get(fake_->base_url() + "/b"), {});
    ASSERT_TRUE(pieces.ok()) << pieces.error().message();
    std::string read;
    while (true) {
      auto chunk = pieces->next_chunk();
      ASSERT_TRUE(chunk.ok()) << chunk.error().message();
      if (!chunk->has_value()) break;
      read += **chunk;
    }
    EXPECT_TRUE(read == body) << read.size();
    // An empty body has no smaller bound: 0 - 1 would wrap round to the largest size_t, so 0 is
    // tried again.
    for (std::size_t bound : {n, n + 1, n == 0 ? 0 : n - 1}) {
      Result<HttpResponse> whole = client().send(HttpRequest::get(fake_->base_url() + "/b"), {});
      ASSERT_TRUE(whole.ok()) << whole.error().message();
      Result<std::string> all = whole->read_all(bound);
      // For a body of 16384 bytes, the bounds 16384 and 16385 succeed and 16383 fails.
      EXPECT_EQ(all.ok(), n <= bound) << "bound " << bound;
      if (all.ok()) EXPECT_TRUE(*all == body) << "bound " << bound;
    }
  }
}

// The examples of RFC 3986 (section 5.4) read against its base, and a base with a fragment:
// an empty reference is the base itself, a fragment alone the base with that fragment.
TEST(ResolveReferenceTest, ReferencesAreReadAgainstTheUrlAsUrisReadThem) {
  struct Case {
    std::string base, reference, target;
  };
  const std::string base = "http://a/b/c/d;p?q";
  // A relative path replaces what follows the last slash of the base path, here "d;p".
  // "../../../g" climbs further than the two folders /b/c and stops at the root. "g;x=1/../y"
  // first becomes /b/c/g;x=1/../y, where ".." removes the whole segment "g;x=1", leaving /b/c/y.
  // An empty reference keeps the query but drops the base's fragment.
  const Case cases[] = {
      {base, "", "http://a/b/c/d;p?q"},
      {base, "#s", "http://a/b/c/d;p?q#s"},
      {base, "?y", "http://a/b/c/d;p?y"},
      {base, "g", "http://a/b/c/g"},
      {base, "./g", "http://a/b/c/g"},
      {base, "g/", "http://a/b/c/g/"},
      {base, "/g", "http://a/g"},
      {base, "//g", "http://g/"},
      {base, "g?y#s", "http://a/b/c/g?y#s"},
      {base, ";x", "http://a/b/c/;x"},
      {base, ".", "http://a/b/c/"},
      {base, "..", "http://a/b/"},
      {base, "../g", "http://a/b/g"},
      {base, "../../../g", "http://a/g"},
      {base, "g;x=1/../y", "http://a/b/c/y"},
      {base, "http://o:8/x", "http://o:8/x"},
      {"http://a/b?q#f", "", "http://a/b?q"},
      {"http://a/b?q#f", "#g", "http://a/b?q#g"},
      {"http://u:p@a:1/mcp", "", "http://u:p@a:1/mcp"},
  };
  for (const auto& c : cases) {
    Result<std::string> target = resolve_reference(c.base, c.reference);
    ASSERT_TRUE(target.ok()) << c.reference << ": " << target.error().message();
    EXPECT_EQ(*target, c.target) << "'" << c.reference << "' against " << c.base;
  }
}

TEST_F(HttpClientTest, RedirectsGoWhereTheirLocationLeadsFromTheUrlTheyAnswer) {
  auto moved = [](int status, const std::string& location) {
    return json{{"status", status}, {"headers", {{"Location", location}}}};
  };
  // An array holds a route's answers in turn: the first request gets the redirect and the second
  // the body. A plain object is given every time, which is what makes /loop endless.
  fake_->set_scenario({{"routes",
                        {{"/again", json::array({moved(307, ""), {{"body", "again"}}})},
                         {"/anchor", json::array({moved(308, "#top"), {{"body", "anchor"}}})},
                         {"/seen", moved(303, "other")},
                         {"/other", {{"body", "other"}}},
                         {"/loop", moved(307, "")}}}});
  ClientOptions follow;
  follow.max_redirects = 3;
  auto post = [&](const std::string& path) {
    // The query gives each URL something to lose on an empty or fragment-only Location; the
    // recorded path is compared without it.
    HttpRequest request = HttpRequest::post_json(fake_->base_url() + path + "?q=1", R"({"a":1})");
    request.headers.emplace_back("Authorization", "Bearer t");
    return client(follow).send(std::move(request), {});
  };
  for (const char* path : {"/again", "/anchor"}) {
    Result<HttpResponse> response = post(path);
    ASSERT_TRUE(response.ok()) << response.error().message();
    // The body is the route's name without its slash: "/again" answers "again".
    EXPECT_EQ(*response->read_all(1 << 20), std::string(path).substr(1));
    // The same request again, to the same URL: method, body and headers kept.
    auto requests = fake_->requests();
    // The original request and the one repeated after the redirect.
    ASSERT_EQ(requests.size(), 2u) << path;
    for (const auto& r : requests) {
      EXPECT_EQ(r["path"], path);
      EXPECT_EQ(r["method"], "POST");
      EXPECT_EQ(r["body"], R"({"a":1})");
      EXPECT_EQ(r["headers"]["authorization"], "Bearer t");
    }
    // Lets the next round count its own two requests.
    fake_->clear_requests();
  }
  // 303 goes on as a GET without a body, beside the URL it answers.
  Result<HttpResponse> seen = post("/seen");
  ASSERT_TRUE(seen.ok()) << seen.error().message();
  EXPECT_EQ(*seen->read_all(1 << 20), "other");
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // "other" read against /seen?q=1 replaces the last segment and drops the query.
  EXPECT_EQ(requests[1]["path"], "/other");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["body"], "");
  // Content-Type describes a body, so it has to go along with the body.
  EXPECT_FALSE(requests[1]["headers"].contains("content-type"));
  fake_->clear_requests();
  // A URL that sends its client back to itself for ever is given up after the bound.
  EXPECT_EQ(post("/loop").error(), AppError::internal("Maximum (3) redirects followed"));
  // The first request and the three redirects followed; the fourth redirect is the one refused.
  EXPECT_EQ(fake_->requests_to("/loop").size(), 4u);
  // Without following, a redirect is the answer.
  Result<HttpResponse> plain = client().send(HttpRequest::get(fake_->base_url() + "/loop"), {});
  // The default options do not follow redirects, so the 307 itself is a successful result.
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status(), 307);
}

// A body the client cannot decode fails its read naming its coding, instead of passing its
// bytes on as if they were the text; the status and head are still the answer's.
TEST_F(HttpClientTest, ABodyInAContentEncodingOtherThanIdentityFailsItsRead) {
  const std::string refused = "response body in a content encoding that is not supported";
  struct Case {
    std::string coding;
    std::optional<std::string> message;  // none: read as it is
  };
  // The message lists the codings in lower case and leaves out identity, which changes nothing. A
  // name with a control byte is not repeated, so that message ends before the colon.
  const Case cases[] = {
      {"gzip", refused + ": gzip"},
      {"GZip, br", refused + ": gzip, br"},
      {"identity, gzip", refused + ": gzip"},
      {"x\x01y", refused},
      {"identity", std::nullopt},
  };
  for (const auto& c : cases) {
    // Given as hex because these bytes are not valid text for a JSON string.
    json gzip_bytes = json::array({{{"hex", "1f8b0800000000000003"}}});
    fake_->set_scenario({{"routes",
                          {{"/chunked", {{"headers", {{"Content-Encoding", c.coding}}}, {"chunks", gzip_bytes}}},
                           {"/whole", {{"status", 500}, {"headers", {{"Content-Encoding", c.coding}}}, {"body", "zz"}}},
                           {"/empty", {{"headers", {{"Content-Encoding", c.coding}}}, {"body", ""}}}}}});
    auto get = [&](const std::string& path) {
      Result<HttpResponse> response = client().send(HttpRequest::get(fake_->base_url() + path), {});
      EXPECT_TRUE(response.ok()) << c.coding;
      return std::move(response).value();
    };
    HttpResponse chunked = get("/chunked");
    EXPECT_EQ(chunked.status(), 200);
    Result<std::optional<std::string>> piece = chunked.next_chunk();
    HttpResponse whole = get("/whole");
    EXPECT_EQ(whole.status(), 500);
    Result<std::string> body = whole.read_all(1 << 20);
    if (c.message) {
      EXPECT_EQ(piece.error(), AppError::internal(*c.message)) << c.coding;
      EXPECT_EQ(body.error(), AppError::internal(*c.message)) << c.coding;
      // This call has no way to report an error, so an undecodable body gives an empty string and
      // not its raw bytes.
      EXPECT_EQ(get("/whole").read_text_or_empty(100), "") << c.coding;
    } else {
      // The length is given because the zero bytes would otherwise end the string after three.
      EXPECT_EQ(**piece, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
      EXPECT_EQ(*body, "zz");
    }
    // No body, nothing to decode.
    EXPECT_EQ(*get("/empty").read_all(1 << 20), "") << c.coding;
  }
}

// A peer that announces a body of a terabyte, sends a few bytes and hangs up.
TEST(HttpClientBodyTest, AnnouncedLengthIsNotTrustedAndAShortBodyFails) {
  test_support::LoopbackListener listener(1);
  ASSERT_TRUE(listener.ok());
  const int fd = listener.fd();
  std::jthread peer([fd] {
    int conn = accept(fd, nullptr, nullptr);
    if (conn < 0) return;
    std::string request;
    char buf[1024];
    // Reads the request up to the blank line that ends its head before answering. Closing a socket
    // with unread input can reset the connection, and the client might then lose the reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\npartial";
    (void)send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Ends the body after 7 of the announced 1000000000000 bytes.
    close(conn);
  });
  const std::string url = listener.base_url() + "/";
  Result<HttpResponse> response =
      HttpClient::create(ClientOptions{std::nullopt, 10s})->send(HttpRequest::get(url), {});
  // The head arrived complete, so the send succeeds; the missing bytes matter to the read alone.
  ASSERT_TRUE(response.ok()) << response.error().message();
  Result<std::string> body = response->read_all(1 << 20);
  // The few bytes received must not be passed off as the whole body.
  EXPECT_FALSE(body.ok());
  peer.join();
}

TEST(HttpClientTlsTest, SelfSignedPeerIsRefused) {
  FakeOllama tls_fake(FakeOllama::Options{.tls = true});
  Result<HttpResponse> response =
      HttpClient::create()->send(HttpRequest::get(tls_fake.base_url() + "/api/tags"), {});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().message().find("certificate"), std::string::npos)
      << response.error().message();
  // The certificate is refused during the TLS handshake, before any HTTP request is sent, so the
  // fake has recorded none.
  EXPECT_TRUE(tls_fake.requests().empty());
}

}  // namespace
}  // namespace infra::http_client
