#pragma once
// The connections that wait for a request (idle between requests, or with one begun and not yet
// read whole): the ones the server closes, the one that has waited longest first, when it runs
// out of descriptors for a new connection. A connection whose request is being answered (a
// handler, a stream) is never among them.
//
// One WaitingList per I/O thread, so that a connection coming and going takes its own thread's
// lock alone; take_oldest looks at every list, one lock at a time.

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <span>

#include "infra/mutex.h"

namespace infra::http {

// A connection that may be closed while it waits. waiting() and close_waiting's own work
// belong to the connection's thread (after the place that lists it was handed over to it).
class WaitingConnection : public std::enable_shared_from_this<WaitingConnection> {
 public:
  virtual ~WaitingConnection() = default;
  // Closes the connection if it still waits when this runs on its own thread, then calls
  // `done` there, whether it closed it or not. May be called from any thread.
  virtual void close_waiting(std::function<void()> done) = 0;
  // Whether the connection stands on its list (its thread only).
  bool waiting() const { return waiting_; }

 private:
  friend class WaitingList;
  bool waiting_ = false;
};

class WaitingList {
 public:
  using Clock = std::chrono::steady_clock;

  WaitingList() = default;
  WaitingList(const WaitingList&) = delete;
  WaitingList& operator=(const WaitingList&) = delete;

 private:
  struct Entry {
    std::shared_ptr<WaitingConnection> connection;
    Clock::time_point since;
    bool taken = false;  // handed out by take_oldest, not to be handed out again
  };
  using Entries = std::list<Entry>;

 public:
  // Where one connection stands on its list. Used by one thread at a time: the one that hands
  // the connection to its thread, then that thread.
  class Place {
   public:
    // `list` must outlive the place.
    Place(WaitingList& list, std::shared_ptr<WaitingConnection> connection);
    ~Place() { leave(); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Waits from now on: listed as the list's newest entry, also when it was listed already.
    void enter();
    // Waits no more (its request is being answered); nothing when not listed.
    void leave();

   private:
    WaitingList& list_;
    std::shared_ptr<WaitingConnection> connection_;
    // The place's one entry moves between the list and `unlisted_`, so that coming and going
    // allocates nothing.
    Entries unlisted_;
    Entries::iterator at_;
    bool listed_ = false;
  };

  // The connection that has waited longest on any of `lists` and was not handed out before;
  // none when every waiting connection was. It stays listed until it leaves.
  static std::shared_ptr<WaitingConnection> take_oldest(std::span<WaitingList* const> lists);

 private:
  // The first entry not handed out yet, or end().
  Entries::iterator first_untaken() REQUIRES(mutex_);

  Mutex mutex_;
  Entries entries_ GUARDED_BY(mutex_);
};

}  // namespace infra::http
