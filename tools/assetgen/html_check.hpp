// Refuses markup that the pages' content security policy would block without
// a word: inline scripts (a <script> without src, a body in a <script>, an
// on… handler attribute, a javascript: address), <style> elements and style=
// attributes. A page that holds one would simply not work; failing the build
// says so where it can be fixed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace assetgen {

// The first offence as "line N: what", or nothing when the page is clean.
std::optional<std::string> check_html(std::string_view html);

}  // namespace assetgen
