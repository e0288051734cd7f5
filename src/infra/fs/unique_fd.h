#pragma once
// UniqueFd: owns one file descriptor and closes it when it goes away. Move-only.

#include <system_error>
#include <utility>

namespace infra::fs {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      (void)close();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { (void)close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() { (void)close(); }
  // Closes now; the error of close() (an interrupted close counts as closed).
  std::error_code close();

 private:
  int fd_ = -1;
};

}  // namespace infra::fs
