#pragma once
// A task document: one Markdown task file of a knowledge folder, as stored. Storage keeps at
// most one per task id and hands it back with exactly the texts written.

#include <string>

#include "infra/codec/record_fwd.h"

namespace feature::knowledge {

struct TaskDocument {
  std::string task_id;
  std::string file_path;   // the folder as given, joined with the file name
  std::string content;     // the whole file text
  std::string updated_at;  // RFC 3339 UTC: the file's modification time

  bool operator==(const TaskDocument&) const = default;
  // The form get_task_context hands out: {"taskId", "filePath", "content", "updatedAt"}.
  static const infra::codec::Record<TaskDocument>& record();
};

}  // namespace feature::knowledge
