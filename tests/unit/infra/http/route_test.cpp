/*
 * Tests the parts of routing that need no socket: recognising JSON content types, matching a
 * method and path against the table, the exact refusal and error bodies, and the hop of a
 * handler's work to another thread. The first groups are plain calls compared with literal
 * results, so a changed word in a body fails them. The hop test runs a real coroutine on an
 * io_context and records which thread each stage ran on.
 */
#include "infra/http/route.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "infra/exec/elastic_pool.h"
#include "infra/exec/work_pool.h"

namespace infra::http {
namespace {

// Case, outer blanks and parameters after ";" do not matter. The type must be application, with
// the subtype json or a non-empty name ending in +json: "application/+json" and "text/x+json" both
// fail.
TEST(RouteTest, JsonContentTypes) {
  struct Case {
    std::optional<std::string_view> type;
    bool json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {" application/json ", true},
      {"application/vnd.api+json", true},
      {"application/problem+json;x=y", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"text/x+json", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application/", false},
      {"application", false},
      {"application/js on", false},
      {"json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_content_type(c.type), c.json) << (c.type ? *c.type : "<none>");
  }
}

// Matching only selects a route, so this handler is a filler that these tests do not run.
Handler nothing() {
  return [](Call&) -> boost::asio::awaitable<Reply> { co_return Response::empty(204); };
}

TEST(RouteTest, MatchesExactPathsThenPrefixesAndNamesAllowedMethods) {
  RouteTable t;
  t.add({"POST", "/rpc", false, Body::json, nothing()});
  // An empty method accepts whatever method is asked, as DELETE and GET show below; `true` makes
  // the path a prefix.
  t.add({"", "/mcp", true, Body::raw, nothing()});
  t.add({"POST", "/stream/a", false, Body::json, nothing()});

  EXPECT_EQ(t.match("POST", "/rpc").outcome, RouteTable::Outcome::found);
  EXPECT_EQ(t.match("POST", "/rpc").route->path, "/rpc");
  // A known path with the wrong method is told apart from an unknown path, and `allow` names the
  // method that would have worked.
  auto get = t.match("GET", "/rpc");
  EXPECT_EQ(get.outcome, RouteTable::Outcome::method_not_allowed);
  EXPECT_EQ(get.allow, "POST");
  EXPECT_EQ(t.match("POST", "/rpc/").outcome, RouteTable::Outcome::not_found);
  EXPECT_EQ(t.match("POST", "/RPC").outcome, RouteTable::Outcome::not_found);
  EXPECT_EQ(t.match("DELETE", "/mcp").outcome, RouteTable::Outcome::found);
  EXPECT_EQ(t.match("GET", "/mcp/x/y").outcome, RouteTable::Outcome::found);
  // A prefix ends at a segment boundary: "/mcp/x/y" matches, "/mcpx" does not.
  EXPECT_EQ(t.match("GET", "/mcpx").outcome, RouteTable::Outcome::not_found);
  EXPECT_EQ(t.match("GET", "/stream/a").outcome, RouteTable::Outcome::method_not_allowed);
  EXPECT_EQ(t.match("POST", "/").outcome, RouteTable::Outcome::not_found);
}

TEST(RouteTest, RefusalTexts) {
  struct Case {
    Response r;
    unsigned status;
    std::string_view body;
  };
  // The shape refusal puts the field's path and ": " before the detail; an empty path, as in the
  // last case, leaves out both.
  const Case cases[] = {
      {unsupported_media_type(), 415, "Expected request with `Content-Type: application/json`"},
      {body_too_large(), 413, "Failed to buffer the request body: length limit exceeded"},
      {body_unreadable("bad chunk"), 400, "Failed to buffer the request body: bad chunk"},
      {json_syntax_refusal("expected value at line 1 column 1"), 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {json_shape_refusal("method", "invalid type: integer `5`, expected a string at line 1 column 14"), 422,
       "Failed to deserialize the JSON body into the target type: method: invalid type: integer `5`, "
       "expected a string at line 1 column 14"},
      {json_shape_refusal("", "missing field `method` at line 1 column 30"), 422,
       "Failed to deserialize the JSON body into the target type: missing field `method` at line 1 column 30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status);
    EXPECT_EQ(c.r.body, c.body);
    EXPECT_EQ(find_header(c.r.headers, "content-type"), "text/plain; charset=utf-8");
  }
}

TEST(RouteTest, IntoResponseIsAJsonRpcErrorWithSortedKeys) {
  // The byte \xff is not valid UTF-8, so it comes out as U+FFFD, the bytes ef bf bd. The HTTP
  // status stays 200 because the failure is carried in the JSON-RPC body.
  Response r = into_response(AppError::invalid_params("bad \xff input"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(find_header(r.headers, "Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":{\"code\":-32602,\"message\":\"bad \xef\xbf\xbd input\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
}

// A command hops to the work pool, or to the elastic pool when it waits outside the process;
// either way its caller resumes on its own thread with the answer or the exception.
class RouteHopTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RouteHopTest, RunsOnAPoolThreadAndResumesTheCaller) {
  exec::WorkPool work_pool({.max_threads = 4, .min_threads = 1});
  exec::ElasticPool elastic({.max_threads = 2});
  const bool on_work = std::string(GetParam()) == "work";
  boost::asio::io_context io(1);
  // These are written inside the coroutine or its work and read only after io.run() has returned,
  // so they need no lock.
  std::thread::id io_thread, ran_on, resumed_on;
  std::string answer, failure;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    io_thread = std::this_thread::get_id();
    auto f = [&] {
      ran_on = std::this_thread::get_id();
      return std::string("done");
    };
    // The return type is spelled out because a lambda that only throws would be deduced as void,
    // and the hop would then carry no value type.
    auto g = []() -> int { throw std::runtime_error("boom"); };
    if (on_work) {
      answer = co_await run_on_work(work_pool.get_executor(), std::move(f));
    } else {
      answer = co_await run_on_pool(elastic, std::move(f));
    }
    // Taken after the hop that succeeds; for the one that throws, only the message is compared.
    resumed_on = std::this_thread::get_id();
    try {
      if (on_work) {
        co_await run_on_work(work_pool.get_executor(), std::move(g));
      } else {
        co_await run_on_pool(elastic, std::move(g));
      }
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  // The test's own thread runs the loop, so it is the thread the coroutine must come back to.
  io.run();

  EXPECT_EQ(answer, "done");
  EXPECT_EQ(failure, "boom");
  EXPECT_NE(ran_on, io_thread);
  EXPECT_EQ(resumed_on, io_thread);
}

// The parameter doubles as the test's name suffix, so it may hold only characters GoogleTest
// accepts in a name.
INSTANTIATE_TEST_SUITE_P(BothPools, RouteHopTest, ::testing::Values("work", "elastic"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace infra::http
