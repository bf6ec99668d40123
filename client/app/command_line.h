// Reading the program's argument vector.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// True when the token at position equals the option exactly; with
// takes_value it also needs a following token and moves position onto it
// (an option needing a value as the last token does not match).
bool match_argument(const std::vector<std::string>& arguments, const char* option, std::size_t& position,
                    bool takes_value);

// The three marks a "--custom" start mode sets.
struct custom_mode_marks {
  bool plain = false;
  bool show = false;
  bool tallow = false;
};
custom_mode_marks marks_of_custom_mode(const std::string& mode);
