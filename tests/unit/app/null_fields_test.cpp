#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/default_registry.h"
#include "app/mcp/server.h"
#include "feature/llm/generate.h"
#include "feature/review/pipeline.h"
#include "feature/workflow/executor/request.h"
#include "infra/codec/record.h"

namespace app {
namespace {

using infra::codec::AnyRecord;
using infra::codec::Presence;
using infra::codec::RequestRecord;
using nlohmann::json;

// One field that a request may leave out, reached from the request's record: the request with
// the field given as null, and the same request without it.
struct NullProbe {
  std::string field;  // "options.include_hidden", "target.endpoints[].expectStatus"
  json with_null;
  json left_out;
  bool refuses_null;
};

// Every field of `record` that may be left out, and those of the records nested in it (as a
// value, an optional value, the element of a sequence, or flattened into this level).
void collect_probes(const AnyRecord& record, const std::string& prefix, std::vector<NullProbe>& out,
                    int depth = 0) {
  if (depth > 8) return;  // a record that holds itself
  for (const AnyRecord::FieldView& f : record.field_views()) {
    if (f.presence == Presence::flatten) {
      collect_probes(*f.record, prefix, out, depth + 1);
      continue;
    }
    const std::string name = prefix + std::string(f.key);
    if (f.presence != Presence::required) {
      out.push_back({name, json{{f.key, nullptr}}, json::object(), f.refuses_null});
    }
    if (f.record == nullptr) continue;
    std::vector<NullProbe> inner;
    collect_probes(*f.record, name + (f.sequence ? "[]." : "."), inner, depth + 1);
    for (NullProbe& p : inner) {
      const auto wrap = [&](json v) { return json{{f.key, f.sequence ? json::array({std::move(v)}) : std::move(v)}}; };
      out.push_back({p.field, wrap(std::move(p.with_null)), wrap(std::move(p.left_out)), p.refuses_null});
    }
  }
}

std::string outcome_text(const infra::Result<json>& r) {
  return r.ok() ? "ok " + r->dump() : "error " + r.error().message();
}

// Runs every probe of `record` and returns the fields that refuse null. A field that takes
// null must read exactly as if it were left out (the same record, or the same failure about
// something else, such as a required key the probe does not give).
std::set<std::string> fields_refusing_null(const std::string& where, const RequestRecord& request) {
  std::vector<NullProbe> probes;
  collect_probes(request.record, "", probes);
  std::set<std::string> refusing;
  for (const NullProbe& p : probes) {
    const infra::Result<json> with_null = request.read(p.with_null);
    const infra::Result<json> left_out = request.read(p.left_out);
    if (p.refuses_null) {
      refusing.insert(where + " " + p.field);
      EXPECT_EQ(outcome_text(with_null).rfind("error invalid type: null, expected ", 0), 0u)
          << where << " " << p.field << ": " << outcome_text(with_null);
    } else {
      EXPECT_EQ(outcome_text(with_null), outcome_text(left_out)) << where << " " << p.field << " given as null";
    }
  }
  return refusing;
}

// Null stands for a field left out in every request: the params of every method, the
// arguments of every MCP tool and the bodies of the streams. The few fields whose own rules
// refuse null are listed here.
TEST(NullFieldsTest, EveryOptionalRequestFieldTakesNullAsLeftOut) {
  std::set<std::string> refusing;
  const CommandRegistry registry = default_registry();
  registry.for_each([&](const Command& command) {
    if (const RequestRecord* record = command.params_record()) {
      refusing.merge(fields_refusing_null(std::string(command.method()), *record));
    }
  });
  for (const mcp::McpTools::Route& tool : mcp::McpTools::routes()) {
    ASSERT_NE(tool.arguments, nullptr) << tool.info.name;
    refusing.merge(fields_refusing_null("tool " + tool.info.name, *tool.arguments));
  }
  namespace codec = infra::codec;
  refusing.merge(fields_refusing_null("generate", codec::request_record<feature::llm::GenerateRequest>()));
  refusing.merge(fields_refusing_null(
      "workflow", codec::request_record<feature::workflow::executor::WorkflowStreamRequest>()));
  refusing.merge(
      fields_refusing_null("review", codec::request_record<feature::review::pipeline::ReviewStreamRequest>()));

  const std::set<std::string> expected = {
      "source.watch patterns",
      "agent.publish agent.skillIds",
      "agent.publish agent.pluginIds",
      "agent.publish agent.useCloud",
      "agent.publish agent.executionBackend",
      "apiTarget.publish target.headers",
      "apiTarget.publish target.allowRemote",
      "apiTarget.publish target.endpoints",
      "apiTarget.publish target.endpoints[].expectStatus",
  };
  EXPECT_EQ(refusing, expected);
}

// In the array form of a request, null stands for an element left off, also where the field
// has a default (the project map's depth and flag; the scan options, whose array must be
// whole).
TEST(NullFieldsTest, NullInTheArrayFormIsAnElementLeftOff) {
  const CommandRegistry registry = default_registry();
  const struct {
    const char* method;
    json with_null;
    json left_out;
  } cases[] = {
      {"get_project_map", json::array({"/p", nullptr, nullptr, nullptr}), json::array({"/p"})},
      {"workspace.scan", json::array({"/p", json::array({nullptr, nullptr, nullptr})}),
       json::array({"/p", json::object()})},
  };
  for (const auto& c : cases) {
    bool found = false;
    registry.for_each([&](const Command& command) {
      if (command.method() != c.method) return;
      found = true;
      const RequestRecord* request = command.params_record();
      ASSERT_NE(request, nullptr);
      const infra::Result<json> with_null = request->read(c.with_null);
      ASSERT_TRUE(with_null.ok()) << c.method << " " << with_null.error().message();
      EXPECT_EQ(outcome_text(with_null), outcome_text(request->read(c.left_out))) << c.method;
    });
    EXPECT_TRUE(found) << c.method;
  }
}

}  // namespace
}  // namespace app
