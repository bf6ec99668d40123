// Code pages against Python's codecs, UTF-8 edge cases, locales.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Writes lower-case digits to match the output of Python's hex(). Reading the bytes as unsigned
// char keeps those from 0x80 up from giving a negative index.
std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The first call measures and the second converts. The length is passed explicitly, so no
// terminator is counted, and empty input gives an empty string because both calls return 0.
std::u16string to_wide(UINT cp, const std::string& bytes) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

// Works in two calls like to_wide. Leave the used pointer null for CP_UTF8, which does not accept
// one.
std::string to_bytes(UINT cp, const std::u16string& text, BOOL* used = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, used);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, used);
  return out;
}

// Each code page with a text of its script, encoded by Python.
TEST(GdiCodePage, RoundTripsAgainstPython) {
  struct row {
    UINT cp;
    // The text ends up inside a double-quoted shell argument, so it must not contain double
    // quotes, dollar signs or backticks. A backslash before U reaches Python intact.
    const char* python_text;  // a Python string literal
    std::u16string wide;
  } rows[] = {
      {1250, "'Příliš žluťoučký kůň'", u"Příliš žluťoučký kůň"},
      {1251, "'Съешь же ещё'", u"Съешь же ещё"},
      {1252, "'Größe café €'", u"Größe café €"},
      {1253, "'Καλημέρα'", u"Καλημέρα"},
      {1254, "'Şişli ğüç'", u"Şişli ğüç"},
      {1255, "'שלום'", u"שלום"},
      {1256, "'مرحبا'", u"مرحبا"},
      {1257, "'Ąžuolas ėė'", u"Ąžuolas ėė"},
      {932, "'日本語テキスト'", u"日本語テキスト"},
      {936, "'简体中文'", u"简体中文"},
      {950, "'繁體中文'", u"繁體中文"},
      {CP_UTF8, "'mixed Ж 日 \\U0001F600'", u"mixed Ж 日 \U0001F600"},
  };
  // One Python run encodes every row, one hex line each.
  std::string script = "import sys\n";
  for (const auto& r : rows) {
    std::string codec = r.cp == CP_UTF8 ? "utf-8" : "cp" + std::to_string(r.cp);
    script += "print(" + std::string(r.python_text) + ".encode('" + codec + "').hex())\n";
  }
  std::string lines = orx::test::tool_output("python3 -c \"" + script + "\"");
  // Walks the output one line at a time, relying on Python having printed the rows in table order.
  size_t at = 0;
  for (const auto& r : rows) {
    size_t end = lines.find('\n', at);
    ASSERT_NE(end, std::string::npos) << r.cp;
    std::string expected_hex = lines.substr(at, end - at);
    at = end + 1;
    std::string bytes = to_bytes(r.cp, r.wide);
    EXPECT_EQ(to_hex(bytes), expected_hex) << r.cp;
    EXPECT_EQ(to_wide(r.cp, bytes), r.wide) << r.cp;
  }
}

TEST(GdiCodePage, LengthsBuffersAndTerminators) {
  // -1 counts the terminating zero.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  WCHAR small[2];
  SetLastError(0);
  // The text needs 4 units with its terminator but the buffer has 2, so the call fails rather than
  // cutting it short.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A length of 0 is an invalid argument, unlike -1, which means the text is zero-terminated.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", 3, nullptr, 0), 0);
  char out[8];
  // Two bytes for the letter and one for the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"é", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out), "\xC3\xA9");
}

TEST(GdiCodePage, MalformedUtf8) {
  // Each offending byte yields one U+FFFD, so the three bytes of an encoded surrogate give three.
  // The last row would lie above U+10FFFF. The literal before "b" is split because b would
  // otherwise be read as part of the hex escape.
  struct row {
    const char* bytes;
    std::u16string wide;
  } rows[] = {{"\xC3", u"\uFFFD"},           {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
              {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                     // encoded surrogate
              {"a\xFF" "b", u"a\uFFFDb"},          {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}};
  for (const auto& r : rows) {
    EXPECT_EQ(to_wide(CP_UTF8, r.bytes), r.wide) << to_hex(r.bytes);
    WCHAR buffer[8];
    SetLastError(0);
    // The same bytes that are replaced by default must make the strict conversion fail.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, r.bytes, static_cast<int>(std::strlen(r.bytes)), buffer, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
  // A lone surrogate becomes U+FFFD.
  const char16_t lone[] = {0xD800, u'x'};
  EXPECT_EQ(to_bytes(CP_UTF8, std::u16string(lone, 2)), "\xEF\xBF\xBDx");
}

TEST(GdiCodePage, UnmappableCharactersTakeTheDefault) {
  BOOL used = FALSE;
  EXPECT_EQ(to_bytes(1252, u"a日b", &used), "a?b");
  EXPECT_TRUE(used);
  char out[8] = {};
  // An explicit length of 2 writes no terminator, so the zeroed buffer supplies it.
  WideCharToMultiByte(1251, 0, u"Ж日", 2, out, 8, "*", nullptr);
  EXPECT_EQ(std::string(out), "\xC6*");
}

TEST(GdiCodePage, LocaleFollowsEnvironmentAndThreadLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because the pointer from getenv may stop being valid once setenv changes the variable.
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  // The sublanguage sits above bit 10: 3 * 0x400 + 0x07 = 0x0C07, Austrian German.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0C07);
  EXPECT_EQ(GetACP(), 1252u);
  char cp[8];
  // The count includes the terminator: four digits plus one.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, cp, 8), 5);
  EXPECT_STREQ(cp, "1252");
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetACP(), 932u);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  // A variable that was unset has to be removed again rather than left empty, or later tests would
  // see a different environment.
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");

  // CP_THREAD_ACP follows SetThreadLocale.
  LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(0x19, 1), SORT_DEFAULT)));  // Russian
  // The Russian locale selects code page 1251, where this letter is 0xC6. The Czech one below
  // selects 1250.
  EXPECT_EQ(to_bytes(CP_THREAD_ACP, u"Ж"), "\xC6");
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(0x05, 1), SORT_DEFAULT)));  // Czech
  EXPECT_EQ(to_bytes(CP_THREAD_ACP, u"ř"), "\xF8");
  EXPECT_FALSE(SetThreadLocale(0x7F));
  SetThreadLocale(before);
}

TEST(GdiCodePage, TranslateCharsetInfo) {
  struct row {
    UINT charset, cp;
  } rows[] = {{ANSI_CHARSET, 1252}, {EASTEUROPE_CHARSET, 1250}, {RUSSIAN_CHARSET, 1251}, {SHIFTJIS_CHARSET, 932},
              {GB2312_CHARSET, 936}, {CHINESEBIG5_CHARSET, 950}, {BALTIC_CHARSET, 1257}};
  for (const auto& r : rows) {
    CHARSETINFO info{};
    // With this flag the pointer argument carries the charset number itself and is not an address
    // to read from.
    ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(r.charset)), &info, TCI_SRCCHARSET));
    EXPECT_EQ(info.ciACP, r.cp);
    CHARSETINFO back{};
    ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(r.cp)), &back, TCI_SRCCODEPAGE));
    EXPECT_EQ(back.ciCharset, r.charset);
  }
  CHARSETINFO none{};
  EXPECT_FALSE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t{77}), &none, TCI_SRCCHARSET));
}

}  // namespace
