// The arguments of one invocation, already checked against the command table:
// required keys are present with the right JSON type, optional ones are
// either absent, null or of the right type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/answer.hpp"

namespace app {

class Args {
 public:
  explicit Args(base::Json object) : object_(std::move(object)) {}

  std::string str(std::string_view key) const { return object_.at(std::string(key)).get<std::string>(); }
  // The string moved out, for a body that keeps a long text (a note): read
  // it once.
  std::string take_str(std::string_view key) {
    return std::move(object_.at(std::string(key)).get_ref<std::string&>());
  }
  bool flag(std::string_view key) const { return object_.at(std::string(key)).get<bool>(); }
  // Missing and null both read as absent.
  std::optional<bool> opt_flag(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::nullopt;
    return it->get<bool>();
  }
  std::optional<std::string> opt_str(std::string_view key) const {
    auto it = object_.find(std::string(key));
    if (it == object_.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  }

 private:
  base::Json object_;
};

}  // namespace app
