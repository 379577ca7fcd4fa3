#include "page_texts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace assetgen {
namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool starts_name(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool in_name(char c) { return starts_name(c) || std::isdigit(static_cast<unsigned char>(c)); }

// After these words an expression starts, so a "/" opens a regular expression.
constexpr std::array<std::string_view, 14> keywords_before_expression{
    "return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case", "do", "else", "yield", "await"};

// Just enough of a script's grammar to tell its text literals from its code.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view script) : s_(script) {}

  std::vector<PageText> read() {
    while (i_ < s_.size()) step();
    return std::move(texts_);
  }

 private:
  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void step() {
    char c = s_[i_];
    if (c == '\n') {
      ++line_;
      ++i_;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i_;
    } else if (c == '/' && at(i_ + 1) == '/') {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    } else if (c == '/' && at(i_ + 1) == '*') {
      std::size_t end = s_.find("*/", i_ + 2);
      end = end == std::string_view::npos ? s_.size() : end + 2;
      line_ += static_cast<std::size_t>(std::count(s_.begin() + i_, s_.begin() + end, '\n'));
      i_ = end;
    } else if (c == '\'' || c == '"') {
      quoted(c);
      expression_may_start_ = false;
    } else if (c == '`') {
      ++i_;
      template_text();
      expression_may_start_ = false;
    } else if (c == '/' && expression_may_start_) {
      regular_expression();
      expression_may_start_ = false;
    } else if (starts_name(c) || std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t start = i_;
      bool number = std::isdigit(static_cast<unsigned char>(c));
      while (i_ < s_.size() && (in_name(s_[i_]) || (number && s_[i_] == '.'))) ++i_;
      std::string_view word = s_.substr(start, i_ - start);
      expression_may_start_ = std::ranges::find(keywords_before_expression, word) != keywords_before_expression.end();
    } else if (c == '{') {
      if (!open_braces_.empty()) ++open_braces_.back();
      expression_may_start_ = true;
      ++i_;
    } else if (c == '}' && !open_braces_.empty() && open_braces_.back() == 0) {
      // The end of a ${…} inside a template literal: its text goes on.
      open_braces_.pop_back();
      ++i_;
      template_text();
      expression_may_start_ = false;
    } else {
      if (c == '}' && !open_braces_.empty()) --open_braces_.back();
      expression_may_start_ = c != ')' && c != ']';
      ++i_;
    }
  }

  // One escape inside a literal, added as the character it stands for where
  // that matters for words; a line continuation adds nothing.
  void escape(std::string& text) {
    char next = at(i_ + 1);
    i_ += 2;
    if (next == '\n') {
      ++line_;
    } else if (next == 'n' || next == 't' || next == 'r') {
      text += ' ';
    } else if (next != '\0') {
      text += next;
    }
  }

  void quoted(char quote) {
    PageText literal{line_, {}};
    ++i_;
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
      if (s_[i_] == '\\')
        escape(literal.text);
      else
        literal.text += s_[i_++];
    }
    if (at(i_) == quote) ++i_;
    texts_.push_back(std::move(literal));
  }

  void template_text() {
    PageText part{line_, {}};
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\\') {
        escape(part.text);
      } else if (c == '`') {
        ++i_;
        break;
      } else if (c == '$' && at(i_ + 1) == '{') {
        i_ += 2;
        open_braces_.push_back(0);
        break;
      } else {
        if (c == '\n') ++line_;
        part.text += c;
        ++i_;
      }
    }
    texts_.push_back(std::move(part));
  }

  void regular_expression() {
    bool in_class = false;
    for (++i_; i_ < s_.size() && s_[i_] != '\n'; ++i_) {
      char c = s_[i_];
      if (c == '\\') {
        ++i_;
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        ++i_;
        break;
      }
    }
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  bool expression_may_start_ = true;
  std::vector<int> open_braces_;  // one count per ${…} we are inside
  std::vector<PageText> texts_;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::size_t> whole_word_at(const std::string& text, const std::string& word) {
  if (word.empty()) return std::nullopt;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    bool starts = at == 0 || !is_word_char(text[at - 1]);
    bool ends = at + word.size() == text.size() || !is_word_char(text[at + word.size()]);
    if (starts && ends) return at;
  }
  return std::nullopt;
}

}  // namespace

std::vector<PageText> html_texts(std::string_view html) {
  std::vector<PageText> texts;
  std::size_t line = 1;
  for (std::size_t i = 0; i < html.size();) {
    std::size_t comment = html.find("<!--", i);
    std::size_t end = comment == std::string_view::npos ? html.size() : comment;
    texts.push_back({line, std::string(html.substr(i, end - i))});
    if (comment == std::string_view::npos) break;
    std::size_t close = html.find("-->", comment + 4);
    close = close == std::string_view::npos ? html.size() : close + 3;
    line += static_cast<std::size_t>(std::count(html.begin() + i, html.begin() + close, '\n'));
    i = close;
  }
  return texts;
}

std::vector<PageText> script_texts(std::string_view script) { return ScriptReader(script).read(); }

std::optional<Found> find_retired(const std::vector<PageText>& texts, const std::vector<std::string>& retired) {
  for (const PageText& text : texts) {
    std::string folded = lower(text.text);
    for (const std::string& word : retired) {
      if (auto at = whole_word_at(folded, lower(word))) {
        auto newlines = std::count(folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(*at), '\n');
        return Found{word, text.line + static_cast<std::size_t>(newlines)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace assetgen
