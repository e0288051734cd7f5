#pragma once
// A remembered lesson: drawn from a completed run, found again by embedding similarity.

#include <optional>
#include <string>
#include <vector>

namespace feature::lessons {

struct AgentLesson {
  std::string id;  // a version 4 UUID
  std::optional<std::string> agent_id;
  std::optional<std::string> workflow_id;
  std::optional<std::string> task_id;
  std::string text;
  std::vector<float> embedding;  // empty when none could be computed
  std::string created_at;        // RFC 3339 UTC; lists are newest first by it

  bool operator==(const AgentLesson&) const = default;
};

}  // namespace feature::lessons
