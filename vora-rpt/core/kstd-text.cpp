/*
 * Converts text between UTF-8 and UTF-16, writes bytes as hexadecimal or base64 text, reads base64
 * back, and trims, splits and changes the case of strings. One decoder, utf8_decode_char, does the
 * UTF-8 reading: utf8_to_utf16 loops over it, utf8_to_wide sizes a buffer for that loop, and
 * utf8_to_utf16le works on the wide result. The way back runs from wide_to_utf8 to utf16_to_utf8.
 * Malformed UTF-8 is replaced rather than reported, while bad base64 throws. The functions share
 * only constants, so they can be called in any order.
 */
#include "vora-rpt/core/kstd-text.h"

#include "vora-rpt/core/kstd-exception.h"
#include "vora-rpt/core/kstd-string.h"

namespace kstd {

namespace {

constexpr uint32_t replacement_character = 0xFFFD;
constexpr char lower_hex_digits[] = "0123456789abcdef";
constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char base64_decode_path[] = "/kstd/base64/decode";
constexpr char base64_decode_message[] = "Decode error";

bool is_surrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}
bool is_high_surrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Smallest value a sequence with this many continuation bytes may carry;
// five- and six-byte sequences are always too small.
uint32_t smallest_value(int continuation_bytes) {
  switch (continuation_bytes) {
    case 1: return 0x80;
    case 2: return 0x800;
    case 3: return 0x10000;
    // A six-byte sequence carries at most 31 bits, so its value is below this limit whatever its
    // bytes are.
    default: return UINT32_MAX;
  }
}

// Expects at most 0x10FFFF, the highest value a surrogate pair can form. An unpaired surrogate
// falls in the three-byte range.
std::size_t utf8_length(uint32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

// Being [[noreturn]], it lets base64_char end without a return value after its last test.
[[noreturn]] void throw_base64_error(const char* function) {
  throw_exception(KSTD_LOCATION(function), base64_decode_path, base64_decode_message);
}

}  // namespace

// Whenever there is input, at least one byte is consumed, so a caller's loop moves on even through
// garbage. A result of 0 leaves `*code_point` untouched. Surrogates and values above 0x10FFFF come
// out as decoded (ED A0 80 gives 0xD800); utf8_to_utf16 replaces them.
std::size_t utf8_decode_char(const char* bytes, std::size_t count, uint32_t* code_point) {
  if (bytes == nullptr || count == 0 || code_point == nullptr) return 0;
  const auto* input = reinterpret_cast<const unsigned char*>(bytes);

  const unsigned lead = input[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  int continuation_bytes;
  uint32_t value;
  // The leading one bits of the first byte tell the length and the bits below them start the
  // value. For E2 82 AC the value goes 0x2, then 2 * 64 + 2 = 0x82, then 0x82 * 64 + 0x2C =
  // 0x20AC.
  if ((lead & 0xE0) == 0xC0) {
    continuation_bytes = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation_bytes = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation_bytes = 3;
    value = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    // The five- and six-byte forms are recognised only so that such a sequence is consumed whole
    // and gives one replacement character instead of one per byte.
    continuation_bytes = 4;
    value = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    continuation_bytes = 5;
    value = lead & 0x01;
  } else {
    *code_point = replacement_character;  // continuation byte, 0xFE or 0xFF
    return 1;
  }

  std::size_t used = 1;
  for (int i = 0; i < continuation_bytes; ++i) {
    // The bytes of a cut-off character count as consumed, so a caller that feeds text in pieces
    // has to cut between characters.
    if (used == count) {
      *code_point = replacement_character;  // cut short
      return used;
    }
    const unsigned next = input[used];
    // The foreign byte is not counted in `used`: E2 41 gives U+FFFD for one byte, and the next
    // call reads 'A'.
    if ((next & 0xC0) != 0x80) {
      *code_point = replacement_character;  // the foreign byte starts the next character
      return used;
    }
    value = value * 64 + (next & 0x3F);
    ++used;
  }
  *code_point = value < smallest_value(continuation_bytes) ? replacement_character : value;
  return used;
}

std::size_t utf8_to_utf16(char16_t* out, std::size_t& room, const char* bytes, std::size_t count) {
  // A null `out` counts as no room: nothing is decoded, and both `room` and the result become 0.
  const std::size_t capacity = out == nullptr ? 0 : room;
  std::size_t written = 0;
  std::size_t consumed = 0;
  while (consumed < count && written < capacity) {
    uint32_t code_point = 0;
    std::size_t used = utf8_decode_char(bytes + consumed, count - consumed, &code_point);
    // Bytes remain at this point, so 0 can only mean that `bytes` is null; without the break the
    // loop would never advance.
    if (used == 0) break;
    if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
      // Stops before `consumed` moves, so half a pair is never written and the whole character is
      // left for a call with more room.
      if (capacity - written < 2) break;
      // U+1F600 minus 0x10000 is 0xF600; its upper bits give 0xD83D and its lower ten give 0xDE00.
      // The second line can skip the subtraction because 0x10000 has no bits among the lower ten.
      out[written++] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    } else {
      if (code_point > 0x10FFFF || is_surrogate(code_point) || code_point == 0xFFFE ||
          code_point == 0xFFFF)
        code_point = replacement_character;
      out[written++] = static_cast<char16_t>(code_point);
    }
    consumed += used;
  }
  room = written;
  return consumed;
}

bool utf16_to_utf8(const char16_t*& source, const char16_t* source_end, char*& target,
                   char* target_end) {
  while (source != source_end) {
    // Reading goes through a copy; `source` and `target` move together only once the character is
    // written. After a false result the caller can go on with a fresh target.
    const char16_t* next = source;
    uint32_t code_point = *next++;
    // A high surrogate that is the last unit counts as unpaired and becomes three bytes.
    // utf8_to_utf16 turns those into U+FFFD, so it does not survive a round trip.
    if (is_high_surrogate(code_point) && next != source_end && is_low_surrogate(*next)) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*next - 0xDC00);
      ++next;
    }
    const std::size_t length = utf8_length(code_point);
    // Checked before the first byte is stored, so the target never ends in part of a character.
    if (static_cast<std::size_t>(target_end - target) < length) return false;

    auto* output = reinterpret_cast<unsigned char*>(target);
    switch (length) {
      case 1:
        output[0] = static_cast<unsigned char>(code_point);
        break;
      case 2:
        output[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
        output[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        break;
      case 3:
        output[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
        output[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
        output[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        break;
      default:
        output[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
        output[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
        output[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
        output[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        break;
    }
    target += length;
    source = next;
  }
  return true;
}

std::u16string utf8_to_wide(std::string_view text) {
  // Every unit written consumes at least one byte, so one unit per byte is
  // always room enough.
  std::u16string wide(text.size(), u'\0');
  // Goes in as the capacity and comes back as the units written, to which the string is then cut.
  std::size_t room = wide.size();
  utf8_to_utf16(wide.data(), room, text.data(), text.size());
  wide.resize(room);
  return wide;
}

std::string wide_to_utf8(std::u16string_view text) {
  // At most three bytes per unit (a surrogate pair takes four for two units).
  std::string narrow(3 * text.size(), '\0');
  const char16_t* source = text.data();
  char* target = narrow.data();
  // The result can be ignored because the buffer holds the longest possible output. `target` is
  // left at the end of the text, which gives the final length.
  utf16_to_utf8(source, source + text.size(), target, narrow.data() + narrow.size());
  narrow.resize(static_cast<std::size_t>(target - narrow.data()));
  return narrow;
}

std::string utf8_to_utf16le(std::string_view text) {
  std::u16string wide = utf8_to_wide(text);
  std::string bytes;
  bytes.reserve(2 * wide.size());
  // Splitting each unit by hand fixes the byte order on any machine: U+20AC becomes AC 20. No byte
  // order mark is added.
  for (char16_t unit : wide) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string to_native_string(const std::string& text) {
  return text;
}

std::string hex_encode(std::string_view bytes) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside the digit
    // table without this cast.
    const auto byte = static_cast<unsigned char>(c);
    hex += lower_hex_digits[byte >> 4];
    hex += lower_hex_digits[byte & 0x0F];
  }
  return hex;
}

void trim_crlf(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  text.erase(end);
}

std::string trim_chars(const std::string& text, const std::string& characters) {
  const std::size_t first = text.find_first_not_of(characters);
  // Covers empty text and text made up solely of `characters`; the length computed below needs
  // both positions to exist.
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// The bytes of multi-byte UTF-8 characters lie outside both letter ranges, so changing case byte
// by byte leaves them intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = ascii_lower(c);
  return result;
}

std::string to_upper(const std::string& text) {
  std::string result(text);
  for (char& c : result) c = ascii_upper(c);
  return result;
}

std::string join_strings(const std::vector<std::string>& pieces, const std::string& separator) {
  return join(pieces, separator);
}

std::vector<std::string> split_string(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  split(text, delimiters, pieces);
  return pieces;
}

std::string encode_base64(std::string_view bytes) {
  std::string encoded;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    encoded += base64_alphabet[group >> 18];
    encoded += base64_alphabet[(group >> 12) & 0x3F];
    encoded += base64_alphabet[(group >> 6) & 0x3F];
    encoded += base64_alphabet[group & 0x3F];
  }
  // Missing bytes count as zero bits and '=' fills the group to four characters: "M" (0x4D) gives
  // indexes 19 and 16, thus "TQ==", and "Ma" gives "TWE=".
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    encoded += base64_alphabet[group >> 18];
    encoded += base64_alphabet[(group >> 12) & 0x3F];
    encoded += "==";
  } else if (left == 2) {
    const uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
    encoded += base64_alphabet[group >> 18];
    encoded += base64_alphabet[(group >> 12) & 0x3F];
    encoded += base64_alphabet[(group >> 6) & 0x3F];
    encoded += '=';
  }
  return encoded;
}

// '=' throws here too, so decode_base64 has to sort out the padding before it looks up a
// character.
int base64_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  throw_base64_error("base64_char");
}

std::string decode_base64(std::string_view text) {
  std::string decoded;
  const std::size_t groups = text.size() / 4;
  decoded.reserve(3 * groups);
  for (std::size_t g = 0; g < groups; ++g) {
    const char* group = text.data() + 4 * g;
    // Counts whole groups only, so padding is accepted in the last of them even when stray
    // characters follow.
    const bool last = g + 1 == groups;
    std::size_t byte_count = 3;
    // One byte needs two characters, so padding can start at the third position at the earliest.
    if (group[0] == '=' || group[1] == '=') {
      throw_base64_error("kstd::decode_base64");
    } else if (group[2] == '=') {
      if (group[3] != '=' || !last) throw_base64_error("kstd::decode_base64");
      byte_count = 1;
    } else if (group[3] == '=') {
      if (!last) throw_base64_error("kstd::decode_base64");
      byte_count = 2;
    }

    // "TWE=" gives 19 << 18 | 22 << 12 | 4 << 6 = 0x4D6100, and the two upper bytes, "Ma", are
    // kept.
    uint32_t value = static_cast<uint32_t>(base64_char(group[0])) << 18 |
                     static_cast<uint32_t>(base64_char(group[1])) << 12;
    if (byte_count > 1) value |= static_cast<uint32_t>(base64_char(group[2])) << 6;
    if (byte_count > 2) value |= static_cast<uint32_t>(base64_char(group[3]));

    decoded += static_cast<char>(value >> 16);
    if (byte_count > 1) decoded += static_cast<char>((value >> 8) & 0xFF);
    if (byte_count > 2) decoded += static_cast<char>(value & 0xFF);
  }
  return decoded;
}

}  // namespace kstd
