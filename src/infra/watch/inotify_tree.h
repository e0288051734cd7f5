#pragma once
// One recursive inotify watch over a folder tree, with its debouncing thread (infra/watch/debouncer.h).
// Folders created later are watched too, however deep (the tree keeps one name per folder, not
// its path). When what stands at the root is removed or moved away, the watch waits for
// something to stand there again and goes on with it, its content reported as changed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "infra/result.h"

namespace infra::watch {

class PendingTotal;  // infra/watch/debouncer.h

class InotifyTree {
 public:
  // Gets each batch of changed paths, and whether changes were lost before it; runs on the
  // tree's own thread.
  using BatchHandler = std::function<void(std::vector<std::string> paths, bool lost)>;

  // Walks and watches everything below `root`, then starts the thread. A path is reported once
  // it has been quiet for `debounce`, and at least every `max_wait` while it keeps changing.
  // The paths waiting for their quiet time count in `shared` too, when given (the total of
  // every watch of an observer). Fails with Observer when the tree cannot be watched (missing
  // path, the system's watch limit reached).
  static Result<std::unique_ptr<InotifyTree>> start(const std::filesystem::path& root,
                                                    std::chrono::milliseconds debounce,
                                                    std::chrono::milliseconds max_wait,
                                                    BatchHandler handler,
                                                    std::shared_ptr<PendingTotal> shared = nullptr);

  // Stops the thread and drops changes not yet delivered.
  virtual ~InotifyTree() = default;
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

 protected:
  InotifyTree() = default;
};

}  // namespace infra::watch
