#pragma once
// A task document: one Markdown task file of a knowledge folder, as stored. Storage keeps at
// most one per task id and hands it back with exactly the texts written.

#include <string>

namespace feature::knowledge {

struct TaskDocument {
  std::string task_id;
  std::string file_path;   // the folder as given, joined with the file name
  std::string content;     // the whole file text
  std::string updated_at;  // RFC 3339 UTC: the file's modification time

  bool operator==(const TaskDocument&) const = default;
};

}  // namespace feature::knowledge
