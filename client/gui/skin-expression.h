// The arithmetic of skin files: coordinate expressions over the loader's
// variables, with anchor words that tie a value to an edge of the window or
// of a child control.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Bits of an anchor word; bits 16-31 hold a child-control id (0: the window).
inline constexpr uint32_t skin_anchor_left = 0x01;
inline constexpr uint32_t skin_anchor_top = 0x02;
inline constexpr uint32_t skin_anchor_right = 0x04;
inline constexpr uint32_t skin_anchor_bottom = 0x08;
inline constexpr uint32_t skin_anchor_width = 0x10;
inline constexpr uint32_t skin_anchor_height = 0x20;
inline constexpr uint32_t skin_anchor_abs = 0x80;

using skin_variables = std::map<std::string, int32_t>;

// The value of an expression such as "Width-2*3" or "3.Left+4". With
// `anchor` the anchor words set their bits there (and count 0); without it
// they are plain operands. Arithmetic runs in 64 bits; the result is clamped
// to the 32-bit range.
int32_t eval_skin_expression(const std::string& text, const skin_variables& variables,
                             uint32_t* anchor = nullptr);
