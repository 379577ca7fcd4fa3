#include "rec/choose.hpp"

#include <algorithm>
#include <array>

namespace rec {
namespace {

constexpr std::array<std::string_view, 10> virtual_words = {
    "virtual", "zoom", "teams", "blackhole", "loopback", "aggregate", "soundflower", "peach", "krisp", "obs"};

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Lower case, as far as it matters for finding ASCII words: ASCII letters
// fold; of the rest only KELVIN SIGN folds to an ASCII letter ('k'), and
// CAPITAL I WITH DOT folds to 'i' plus a combining dot. Every other non-ASCII
// character folds to non-ASCII bytes, which can never form part of a match,
// so keeping its bytes as they are gives the same answer.
std::string fold_for_words(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out += 'k';
      i += 2;
    } else if (name.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string fill(std::string_view pattern, const std::string& a, const std::string& b = {}) {
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}") {
      out += first ? a : b;
      first = false;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

bool is_virtual(std::string_view name) {
  const std::string folded = fold_for_words(name);
  return std::any_of(virtual_words.begin(), virtual_words.end(),
                     [&](std::string_view w) { return folded.find(w) != std::string::npos; });
}

std::optional<Choice> choose(const ChoiceInput& in) {
  std::optional<std::string> pick;
  if (in.preferred && listed(in.names, *in.preferred)) {
    pick = in.preferred;
  } else if (in.names.empty()) {
    return std::nullopt;
  } else {
    const bool changed_default =
        in.default_now && listed(in.names, *in.default_now) && in.known_default != in.default_now;
    const auto newcomer = std::find_if(in.names.begin(), in.names.end(),
                                       [&](const std::string& n) { return !listed(in.known, n) && !is_virtual(n); });
    if (changed_default)
      pick = in.default_now;
    else if (newcomer != in.names.end())
      pick = *newcomer;
    else if (in.current && listed(in.names, *in.current) && !in.stalled)
      pick = in.current;
    else if (in.default_now && listed(in.names, *in.default_now))
      pick = in.default_now;
    else
      pick = in.names.front();
  }

  Choice choice{*pick, std::nullopt};
  if (!in.current && in.preferred && !listed(in.names, *in.preferred)) {
    choice.note = fill("Your chosen microphone, {}, isn't connected. Using {}.", *in.preferred, choice.name);
  } else if (in.current && *in.current != choice.name) {
    choice.note = listed(in.names, *in.current) ? fill("Using {}", choice.name)
                                                : fill("{} was disconnected. Using {}.", *in.current, choice.name);
  }
  return choice;
}

}  // namespace rec
