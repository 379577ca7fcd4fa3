// An opener that records every URL it was handed and answers as told.
#pragma once

#include <string>
#include <vector>

#include "base/system/opener.hpp"

namespace fake {

class Opener final : public base::Opener {
 public:
  bool open(const std::string& url) override {
    opened.push_back(url);
    return works;
  }
  std::vector<std::string> opened;
  bool works = true;
};

}  // namespace fake
