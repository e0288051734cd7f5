// Must not compile in the instrumented build: a member read without the mutex that guards it,
// which is the fault the lock annotations are there to stop. The test that compiles this file
// passes only when clang refuses it for that reason.

#include "infra/mutex.h"

class Counter {
 public:
  int read_unguarded() const { return count_; }

  void add() {
    infra::MutexLock lock(mutex_);
    ++count_;
  }

 private:
  mutable infra::Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

int main() { return Counter().read_unguarded(); }
