/*
 * Moves chunks from any number of senders to one receiver through a deque that they share under
 * one mutex. A queued chunk is announced in two ways, by a condition variable for the blocking
 * receive and by a one-shot waker for a reader that polls. Each chunk the reader takes lets one
 * waiting sender look again for room. The sender count reaching zero marks the end of the stream,
 * and receiver_gone makes later sends fail. Wakers are moved out under the mutex but run after it
 * is released, so one that calls back into the channel cannot deadlock.
 */
#include "infra/stream/channel.h"

#include <condition_variable>
#include <deque>

#include "infra/mutex.h"

namespace infra::stream {

struct ChannelState {
  // Zero becomes one, because with no room at all a waiting send could never find the queue below
  // its capacity.
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  const std::size_t capacity;
  Mutex mutex;
  std::deque<std::string> queue GUARDED_BY(mutex);
  std::size_t senders GUARDED_BY(mutex) = 0;
  bool receiver_gone GUARDED_BY(mutex) = false;
  std::function<void()> waker GUARDED_BY(mutex);
  // Senders wait on `space` (any: a sender's stop token ends its wait); a blocking reader
  // waits on `data`.
  std::condition_variable_any space;
  CondVar data;

  // Takes the waker when the reader has something to look at.
  std::function<void()> take_waker_if_ready() REQUIRES(mutex) {
    // The exchange empties the slot, so a registered waker runs at most once.
    if (waker && (!queue.empty() || senders == 0)) return std::exchange(waker, nullptr);
    return nullptr;
  }

  // Queues the chunk for the reader; the waker it made ready is the caller's to call once the
  // mutex is let go.
  std::function<void()> push(std::string chunk) REQUIRES(mutex) {
    queue.push_back(std::move(chunk));
    data.notify_one();
    return take_waker_if_ready();
  }
};

ChunkSender::ChunkSender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  ++state_->senders;
}

ChunkSender::ChunkSender(const ChunkSender& other) : state_(other.state_) {
  if (!state_) return;
  MutexLock lock(state_->mutex);
  ++state_->senders;
}

// The count stays as it is: the moved-from end holds null, so its own reset does nothing.
ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

// The by-value parameter is counted before reset drops the old end. Self-assigning the last sender
// thus takes the count from 1 to 2 and back to 1, never to 0, which would end the stream.
ChunkSender& ChunkSender::operator=(ChunkSender other) noexcept {
  reset();
  state_ = std::move(other.state_);
  return *this;
}

ChunkSender::~ChunkSender() { reset(); }

void ChunkSender::reset() {
  if (!state_) return;
  std::function<void()> waker;
  {
    MutexLock lock(state_->mutex);
    if (--state_->senders == 0) {
      waker = state_->take_waker_if_ready();
      state_->data.notify_all();
    }
  }
  state_.reset();
  if (waker) waker();
}

Status ChunkSender::send(std::string chunk, const std::stop_token& stop) const {
  if (!state_) return AppError::internal(kChannelClosed);
  std::function<void()> waker;
  {
    UniqueLock lock(state_->mutex);
    // The wait gives the predicate's final value, so false means that the stop fired while the
    // queue was full. A stop that has already fired does not prevent a send when there is room.
    const bool room = state_->space.wait(lock, stop, [&]() REQUIRES(state_->mutex) {
      return state_->receiver_gone || state_->queue.size() < state_->capacity;
    });
    // Tested before room, since a departed receiver also makes the predicate true.
    if (state_->receiver_gone) return AppError::internal(kChannelClosed);
    if (!room) return AppError::internal(kSendStopped);
    waker = state_->push(std::move(chunk));
  }
  if (waker) waker();
  return ok_status();
}

namespace {

// Queues the chunk without waiting; past the capacity only when told.
Status queue_now(ChannelState* state, std::string chunk, bool past_capacity) {
  if (state == nullptr) return AppError::internal(kChannelClosed);
  std::function<void()> waker;
  {
    MutexLock lock(state->mutex);
    if (state->receiver_gone) return AppError::internal(kChannelClosed);
    // The queue can be above capacity after a closing line: with capacity 2 and 3 chunks queued,
    // two must be taken before this accepts another.
    if (!past_capacity && state->queue.size() >= state->capacity) {
      return AppError::internal("channel full");
    }
    waker = state->push(std::move(chunk));
  }
  if (waker) waker();
  return ok_status();
}

}  // namespace

Status ChunkSender::send_closing(std::string chunk) const {
  return queue_now(state_.get(), std::move(chunk), /*past_capacity=*/true);
}

Status ChunkSender::try_send(std::string chunk) const {
  return queue_now(state_.get(), std::move(chunk), /*past_capacity=*/false);
}

bool ChunkSender::receiver_gone() const {
  if (!state_) return true;
  MutexLock lock(state_->mutex);
  return state_->receiver_gone;
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

ChunkReceiver::~ChunkReceiver() { close(/*wake=*/false); }

ChunkReceiver::Poll ChunkReceiver::try_receive() {
  if (!state_) return {Kind::Ended, {}};
  MutexLock lock(state_->mutex);
  // Chunks are looked for before the sender count, so those left by the last sender are delivered
  // before Ended.
  if (!state_->queue.empty()) {
    Poll poll{Kind::Chunk, std::move(state_->queue.front())};
    state_->queue.pop_front();
    state_->space.notify_one();
    return poll;
  }
  return {state_->senders == 0 ? Kind::Ended : Kind::Pending, {}};
}

std::optional<std::string> ChunkReceiver::receive() {
  if (!state_) return std::nullopt;
  UniqueLock lock(state_->mutex);
  state_->data.wait(lock, [&]() REQUIRES(state_->mutex) {
    return !state_->queue.empty() || state_->senders == 0;
  });
  if (state_->queue.empty()) return std::nullopt;
  std::string chunk = std::move(state_->queue.front());
  state_->queue.pop_front();
  state_->space.notify_one();
  return chunk;
}

void ChunkReceiver::notify_when_ready(std::function<void()> waker) {
  if (!state_) {
    waker();
    return;
  }
  {
    MutexLock lock(state_->mutex);
    // Storing and testing under one lock catches a chunk that came after the caller's last poll;
    // its waker fires at once instead of waiting for another send.
    state_->waker = std::move(waker);
    waker = state_->take_waker_if_ready();
  }
  if (waker) waker();
}

void ChunkReceiver::close() { close(/*wake=*/true); }

void ChunkReceiver::close(bool wake) {
  if (!state_) return;
  std::function<void()> waker;
  {
    MutexLock lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
    // Taken without the readiness test, since closing must release the waker even with an empty
    // queue and live senders.
    waker = std::exchange(state_->waker, nullptr);
    state_->space.notify_all();
  }
  state_.reset();
  if (wake && waker) waker();
}

std::pair<ChunkSender, ChunkReceiver> make_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState>(capacity);
  // Constructing the sender brings the count to 1, so the receiver starts out Pending, not Ended.
  return {ChunkSender(state), ChunkReceiver(state)};
}

}  // namespace infra::stream
