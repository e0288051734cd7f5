#pragma once
// Stop tokens beyond the call's own, and the rule that every wait is given one. StopLink: one
// stop token that fires when either of two others fires, for a wait that ends on either (the
// host leaving, or its run being stopped). Not movable: the callbacks point into it. Whoever
// fires a linked token runs the link's request in its own thread.

#include <stop_token>
#include <utility>

namespace infra {

// For work that goes on when its caller leaves (a model pull, a run's lesson, the clean-up after
// a call), bounded by its own time-outs: a token that never fires, named so that every wait
// states whether its caller can end it.
inline std::stop_token never_stops() { return {}; }

// A std::stop_token without a default: a struct member of this type cannot be left out (nor
// given as `{}`), so a builder that forgets it fails to compile instead of making a wait that
// its caller leaving cannot end. Used wherever a plain std::stop_token is.
class RequiredStop : public std::stop_token {
 public:
  // Implicit: a builder gives the token itself (the caller's, the run's or never_stops()).
  RequiredStop(std::stop_token token) noexcept : std::stop_token(std::move(token)) {}
};

class StopLink {
 public:
  StopLink(const std::stop_token& a, const std::stop_token& b)
      : on_a_(a, Fire{&source_}), on_b_(b, Fire{&source_}) {}
  StopLink(const StopLink&) = delete;
  StopLink& operator=(const StopLink&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Fire {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  // Declared first: the callbacks, destroyed before it, may fire into it until then.
  std::stop_source source_;
  std::stop_callback<Fire> on_a_;
  std::stop_callback<Fire> on_b_;
};

}  // namespace infra
