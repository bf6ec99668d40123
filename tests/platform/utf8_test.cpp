// The layer's own UTF-8 texts (X properties, font names, automation) use the
// codec of CP_UTF8, so they read and write exactly what the API calls do.
#include "platform/gdi/utf8.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Calls the API twice: with no output buffer it returns the number of UTF-16 units, then it fills
// a string of that size. The length is passed explicitly, so no terminator is counted or written.
std::u16string api_wide(const std::string& bytes) {
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// The same two calls in the other direction; the null default-character arguments are required
// with CP_UTF8.
std::string api_narrow(const std::u16string& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

TEST(LayerUtf8, DecodesAsCpUtf8DoesMalformedBytesIncluded) {
  const std::string cases[] = {"plain", "gr\xC3\xBC\xC3\x9F", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80",
                               "\xC0\xAF", "\xED\xA0\x80", "cut \xE6\x97", "\xFF\xFE", ""};
  for (const std::string& bytes : cases) EXPECT_EQ(orx::platform::utf16_of(bytes), api_wide(bytes)) << bytes;
  // Comparing with the API alone would pass if both shared a mistake, so this fixes one answer: an
  // overlong pair gives one U+FFFD for each byte.
  EXPECT_EQ(orx::platform::utf16_of("\xC0\xAF"), u"\uFFFD\uFFFD");
}

TEST(LayerUtf8, EncodesAsCpUtf8DoesLoneSurrogatesIncluded) {
  const std::u16string cases[] = {u"plain", u"gr\u00FC\u00DF", u"\u65E5\u672C", u"\U0001F600",
                                  std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)) + u"x", u""};
  for (const std::u16string& text : cases) EXPECT_EQ(orx::platform::utf8_of(text), api_narrow(text));
  // These three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(orx::platform::utf8_of(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
