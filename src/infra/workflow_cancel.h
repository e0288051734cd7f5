#pragma once
// The workflow cancel flag: one process-wide flag, set by workflow.cancel and cleared as the
// first step of every workflow stream, with a generation count so that a cancel applies to
// the streams and runs under way when it is made and never to those that start later.
// It lives in AppContext; every read and write is one sequentially consistent atomic step.

#include <atomic>
#include <cstdint>

namespace infra {

class WorkflowCancelFlag {
 public:
  // How one stream or run sees the flag: taken when it starts, it fires once a cancel made
  // after that point is set. A default Watch never fires.
  class Watch {
   public:
    Watch() = default;
    bool fired() const {
      return flag_ != nullptr && flag_->set_.load() && flag_->generation_.load() != noted_;
    }

   private:
    friend class WorkflowCancelFlag;
    Watch(const WorkflowCancelFlag* flag, std::uint64_t noted) : flag_(flag), noted_(noted) {}
    const WorkflowCancelFlag* flag_ = nullptr;
    std::uint64_t noted_ = 0;
  };

  // workflow.cancel: sets the flag and moves the generation on.
  void request_cancel() const {
    generation_.fetch_add(1);
    set_.store(true);
  }
  // A workflow stream's first step: a cancel that no run has seen yet lets go.
  void clear_cancel() const { set_.store(false); }
  bool is_cancelled() const { return set_.load(); }

  // Notes the generation now; the flag must outlive the watch.
  Watch watch() const { return Watch(this, generation_.load()); }

 private:
  mutable std::atomic<std::uint64_t> generation_{0};
  mutable std::atomic<bool> set_{false};
};

}  // namespace infra
