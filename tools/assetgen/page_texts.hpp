// The words a page can put on screen, as the build sees them: the text of an
// HTML document outside its comments, and the text literals of a script (its
// quoted strings and the text parts of its template literals, not comments,
// names or regular expressions). The retired-words check reads these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assetgen {

struct PageText {
  std::size_t line;  // where the text starts, from 1
  std::string text;
};

std::vector<PageText> html_texts(std::string_view html);
std::vector<PageText> script_texts(std::string_view script);

struct Found {
  std::string word;     // as listed
  std::size_t line;     // of the file
};

// The first retired word or phrase that stands as a whole word in one of the
// texts, compared without regard to ASCII case.
std::optional<Found> find_retired(const std::vector<PageText>& texts, const std::vector<std::string>& retired);

}  // namespace assetgen
