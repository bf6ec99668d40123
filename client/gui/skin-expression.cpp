#include "client/gui/skin-expression.h"

#include "vora-rpt/core/kstd-string.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

constexpr char operator_chars[] = "-+*/.";

bool is_operator_char(char c) { return std::strchr(operator_chars, c) != nullptr && c != '\0'; }

int64_t clamp32(int64_t value) {
  return std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// The longest variable name that starts at `position`, or 0.
size_t variable_at(const std::string& text, size_t position, const skin_variables& variables) {
  size_t longest = 0;
  for (const auto& [name, value] : variables) {
    if (name.size() > longest && text.compare(position, name.size(), name) == 0) longest = name.size();
  }
  return longest;
}

// Operator characters and variable names are tokens of their own wherever
// they stand, even inside a longer word; the rest runs up to the next one.
std::vector<std::string> tokenize(const std::string& text, const skin_variables& variables) {
  std::vector<std::string> tokens;
  size_t position = 0;
  while (position < text.size()) {
    size_t length = is_operator_char(text[position]) ? 1 : variable_at(text, position, variables);
    if (length == 0) {
      size_t end = position + 1;
      while (end < text.size() && !is_operator_char(text[end]) && variable_at(text, end, variables) == 0) ++end;
      length = end - position;
    }
    tokens.push_back(text.substr(position, length));
    position += length;
  }
  return tokens;
}

struct anchor_word {
  const char* name;
  uint32_t bit;
};
constexpr anchor_word anchor_words[] = {
    {"Left", skin_anchor_left},   {"Top", skin_anchor_top},       {"Right", skin_anchor_right},
    {"Bottom", skin_anchor_bottom}, {"Width", skin_anchor_width}, {"Height", skin_anchor_height},
    {"ABS", skin_anchor_abs},
};

class evaluator {
 public:
  evaluator(std::vector<std::string> tokens, const skin_variables& variables)
      : tokens_(std::move(tokens)), variables_(variables) {}

  // A sum of signed terms over tokens [begin, end). "*" and "/" take the
  // whole right side up to the next "+" or "-", so they group to the right.
  int64_t sum(size_t begin, size_t end, uint32_t* anchor) const {
    int64_t total = 0;
    int64_t sign = 1;
    size_t i = begin;
    while (i < end) {
      const std::string& token = tokens_[i];
      if (token == "+" || token == "-") {
        sign = token == "+" ? 1 : -1;
        ++i;
        continue;
      }
      if (token == "*" || token == "/" || token == ".") {  // no operand before it: ignored
        ++i;
        continue;
      }
      int64_t operand = operand_value(token, anchor);
      ++i;
      int64_t term = sign * operand;
      if (i < end && (tokens_[i] == "*" || tokens_[i] == "/" || tokens_[i] == ".")) {
        char op = tokens_[i][0];
        size_t right_begin = ++i;
        while (i < end && tokens_[i] != "+" && tokens_[i] != "-") ++i;
        if (op == '.') {
          // The operand names a child control; the right side gives its anchor bits.
          uint32_t bits = 0;
          sum(right_begin, i, &bits);
          if (anchor) *anchor |= (bits & 0xFFFFu) | ((static_cast<uint32_t>(operand) & 0xFFFFu) << 16);
          term = 0;
        } else {
          int64_t right = sum(right_begin, i, anchor);
          if (op == '*') {
            term = sign * operand * right;
          } else {
            term = sign * (operand / (right == 0 ? 1 : right));
          }
        }
      }
      total = clamp32(total + clamp32(term));
    }
    return clamp32(total);
  }

  size_t size() const { return tokens_.size(); }

 private:
  int64_t operand_value(const std::string& token, uint32_t* anchor) const {
    if (anchor) {
      for (const auto& word : anchor_words) {
        if (token == word.name) {
          *anchor |= word.bit;
          return 0;
        }
      }
    }
    auto variable = variables_.find(token);
    if (variable != variables_.end()) return variable->second;
    return kstd::atoi(token);
  }

  std::vector<std::string> tokens_;
  const skin_variables& variables_;
};

}  // namespace

int32_t eval_skin_expression(const std::string& text, const skin_variables& variables, uint32_t* anchor) {
  evaluator expression(tokenize(text, variables), variables);
  return static_cast<int32_t>(expression.sum(0, expression.size(), anchor));
}
