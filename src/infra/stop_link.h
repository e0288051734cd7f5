#pragma once
// StopLink: one stop token that fires when either of two others fires, for a wait that ends
// on either (the host leaving, or its run being stopped). Not movable: the callbacks point
// into it. Whoever fires a linked token runs the link's request in its own thread.

#include <stop_token>

namespace infra {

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
