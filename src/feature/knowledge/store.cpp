/*
 * Maps a task document's four fields to their required camel-case keys, in one description built
 * on the first call and shared by later ones.
 */
#include "feature/knowledge/store.h"

#include "infra/codec/record.h"

namespace feature::knowledge {

const infra::codec::Record<TaskDocument>& TaskDocument::record() {
  namespace codec = infra::codec;
  static const codec::Record<TaskDocument> r{"TaskDocument", {
      codec::required("taskId", &TaskDocument::task_id),
      codec::required("filePath", &TaskDocument::file_path),
      codec::required("content", &TaskDocument::content),
      codec::required("updatedAt", &TaskDocument::updated_at),
  }};
  return r;
}

}  // namespace feature::knowledge
