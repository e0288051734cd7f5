#pragma once
// Test support for the skill and plugin catalogs: a temporary tree with its own HOME, file
// writers for skills and manifests, and a capture of the warnings logged meanwhile.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "support/temp_dir.h"

namespace feature::skills::testing {

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path();
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    setenv("HOME", home_.c_str(), 1);
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l|%v");
    // Warnings go through the system's named logger.
    old_logger_ = spdlog::get("corvane_sidecar");
    auto logger = std::make_shared<spdlog::logger>("corvane_sidecar", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::drop("corvane_sidecar");
    spdlog::register_logger(logger);
  }

  void TearDown() override {
    spdlog::drop("corvane_sidecar");
    if (old_logger_) spdlog::register_logger(old_logger_);
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // Writes `text` at `relative` under the tree, creating its folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) {
    auto path = root_ / relative;
    test_support::write_text(path, text);
    return path;
  }

  std::filesystem::path mkdir(const std::filesystem::path& relative) {
    auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  // A skill file with the three required keys (and an id when given) and `body`.
  static std::string skill_text(std::string_view name, std::string_view category,
                                std::string_view body, std::optional<std::string> id = {}) {
    std::string text = "---\n";
    if (id) text += "id: " + *id + "\n";
    text += "name: " + std::string(name) + "\ncategory: " + std::string(category) +
            "\ndescription: about " + std::string(name) + "\n---\n" + std::string(body) + "\n";
    return text;
  }

  static std::string manifest_text(std::string_view id, std::string_view name,
                                   std::string_view skill_ids = "[]") {
    return "id: " + std::string(id) + "\nname: " + std::string(name) +
           "\ndescription: d\nversion: 1.0\nskillIds: " + std::string(skill_ids) + "\n";
  }

  // The messages logged at the warning level, oldest first.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (auto line : sink_->last_formatted()) {
      while (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.starts_with("warning|")) out.push_back(line.substr(8));
    }
    return out;
  }

  std::string str(const std::filesystem::path& relative) const {
    return (root_ / relative).string();
  }

  test_support::TempDir tmp_;
  std::filesystem::path root_;
  std::filesystem::path home_;

 private:
  std::optional<std::string> old_home_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> old_logger_;
};

}  // namespace feature::skills::testing
