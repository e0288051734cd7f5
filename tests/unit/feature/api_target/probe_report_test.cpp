/*
 * Compares the Markdown and JSON forms of a probe report with exact expected output. The Markdown
 * takes its structure notes and endpoint catalog from the target, and its reachability, counts and
 * result rows from the report. Reports are filled in by hand and no request is sent, so the two
 * inputs may disagree on purpose.
 */
#include "feature/api_target/probe_report.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"

namespace feature::api_target {
namespace {

TEST(ProbeReportMarkdown, GoldenText) {
  // /unprobed has no result and /odd below is not an endpoint of the target. Each shows up in just
  // one table, so the formatter does not match the two lists.
  ApiTargetDefinition target{"shop", "Shop", "http://localhost:8080/api/", std::nullopt,
                             "  Orders live under /orders.\nPaged by ?page=.", {}, false,
                             {{"GET", "/health", 200, std::nullopt, std::nullopt, std::nullopt},
                              {"post", "/orders", 201, "{}", "Create | order", "needs auth"},
                              {"GET", "/unprobed", 200, std::nullopt, "d", std::nullopt}}};
  ProbeReport report;
  report.target_id = "shop";
  report.base_url = "http://localhost:8080/api/";
  report.reachable = true;
  // The three forms of the Status cell: a received status is printed as a number, a failure prints
  // its error text, and status 0 without a text prints the word "error".
  report.results = {
      {"GET", "/health", 200, 200, true, 3, std::nullopt},
      {"post", "/orders", 0, 201, false, 1,
       "error sending request for url (http://localhost:8080/api/orders)"},
      {"GET", "/odd", 0, 200, false, 0, std::nullopt},
  };
  // The order is total, passed, failed, so this prints as 1/3 passed.
  report.summary = {3, 1, 2};
  // Notes keep their leading spaces, a missing description gives an empty cell, and the text ends
  // at the last row without a newline.
  EXPECT_EQ(format_probe_markdown(target, report),
            "# API Probe: shop\n"
            "Base URL: http://localhost:8080/api/\n"
            "Reachable: true \u2014 1/3 passed\n"
            "\n"
            "## Structure\n"
            "  Orders live under /orders.\nPaged by ?page=.\n"
            "\n"
            "## Endpoint Catalog\n"
            "| Method | Path | Description | Notes |\n"
            "|--------|------|-------------|-------|\n"
            "| GET | /health |  |  |\n"
            "| post | /orders | Create | order | needs auth |\n"
            "| GET | /unprobed | d |  |\n"
            "\n"
            "## Probe Results\n"
            "| Method | Path | Status | Expected | OK | Latency |\n"
            "|--------|------|--------|----------|----|---------|\n"
            "| GET | /health | 200 | 200 | yes | 3ms |\n"
            "| post | /orders | error sending request for url (http://localhost:8080/api/orders) | 201 | no | 1ms |\n"
            "| GET | /odd | error | 200 | no | 0ms |");
}

TEST(ProbeReportMarkdown, BlankNotesLeaveNoSection) {
  // Absent, empty and whitespace-only notes must give the same text. With no endpoints the catalog
  // section goes too, but the results table keeps its two header lines even without rows.
  for (const std::optional<std::string>& notes : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>(" \n\t")}) {
    ApiTargetDefinition target{"t", "T", "u", std::nullopt, notes, {}, false, {}};
    ProbeReport report;
    report.target_id = "t";
    report.base_url = "u";
    report.summary = {0, 0, 0};
    EXPECT_EQ(format_probe_markdown(target, report),
              "# API Probe: t\nBase URL: u\nReachable: false \u2014 0/0 passed\n\n## Probe Results\n"
              "| Method | Path | Status | Expected | OK | Latency |\n"
              "|--------|------|--------|----------|----|---------|");
  }
}

TEST(ProbeReportJson, EveryKeyWithNullError) {
  ProbeReport report;
  report.target_id = "t";
  report.results = {{"GET", "/", 200, 200, true, 1, std::nullopt}};
  report.summary = {1, 1, 0};
  const auto j = infra::codec::encode_json(report);
  // A missing error is written as null, not dropped, so readers can rely on the key.
  EXPECT_EQ(j["results"][0], nlohmann::json::parse(
                                 R"({"error":null,"expected":200,"latencyMs":1,"method":"GET","ok":true,"path":"/","status":200})"));
  EXPECT_EQ(j["summary"], nlohmann::json::parse(R"({"failed":0,"passed":1,"total":1})"));
  EXPECT_TRUE(j.contains("markdown") && j.contains("reachable") && j.contains("baseUrl"));
}

}  // namespace
}  // namespace feature::api_target
