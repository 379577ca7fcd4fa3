// A recording that only counts how it was finished.
#pragma once

#include <atomic>
#include <memory>

#include "rec/recording.hpp"

namespace fake {

class Recording final : public rec::Recording {
 public:
  explicit Recording(std::shared_ptr<std::atomic<int>> finishes = std::make_shared<std::atomic<int>>(0))
      : finishes_(std::move(finishes)) {}
  std::expected<void, std::string> finish() override {
    ++*finishes_;
    return {};
  }
  std::shared_ptr<std::atomic<int>> finishes() const { return finishes_; }

 private:
  std::shared_ptr<std::atomic<int>> finishes_;
};

}  // namespace fake
