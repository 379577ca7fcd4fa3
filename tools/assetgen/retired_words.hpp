// Words the interface no longer uses stay off every screen. The vocabulary
// lists them in its build note "_retired"; the build fails when one stands as
// a whole word, in any case, in the text of an HTML page, in a text literal of
// a script, or in the vocabulary itself.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assetgen {

// The list from the text of strings.json; an unreadable file is an error,
// since no page could start with it either.
std::expected<std::vector<std::string>, std::string> retired_words(std::string_view strings_json);

// The first retired word in the page file `key` ("/main.html", "/app.js",
// "/strings.json") as "line N: …", or nothing. Other kinds of file carry no
// screen text and pass.
std::optional<std::string> retired_word_offence(std::string_view key, std::string_view text,
                                                const std::vector<std::string>& retired);

}  // namespace assetgen
