// A fixed list of microphone names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rec/mics.hpp"

namespace fake {

class Mics final : public rec::Mics {
 public:
  Mics(std::vector<std::string> names = {}, std::optional<std::string> fallback = std::nullopt)
      : names_(std::move(names)), default_(std::move(fallback)) {}
  std::vector<std::string> names() override { return names_; }
  std::optional<std::string> default_name() override { return default_; }

 private:
  std::vector<std::string> names_;
  std::optional<std::string> default_;
};

}  // namespace fake
