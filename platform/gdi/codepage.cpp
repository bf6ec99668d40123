// Code pages (UTF-8 by a codec of its own, Windows code pages through
// iconv), the user's language from the environment and the thread locale.
#include "platform/gdi/utf8.h"

#include <windows.h>

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Ties a language code from the environment to the primary language number that the Windows
// identifiers use.
struct language_entry {
  const char* code;  // ISO 639
  WORD primary;
  const char* english;
};

// Order matters where numbers repeat: "nb" and "no" are both 0x14, and language_of returns the
// first, so a lookup by number reports "nb".
constexpr language_entry kLanguages[] = {
    {"ar", 0x01, "Arabic"},     {"bg", 0x02, "Bulgarian"},  {"zh", 0x04, "Chinese"},    {"cs", 0x05, "Czech"},
    {"da", 0x06, "Danish"},     {"de", 0x07, "German"},     {"el", 0x08, "Greek"},      {"en", 0x09, "English"},
    {"es", 0x0a, "Spanish"},    {"fi", 0x0b, "Finnish"},    {"fr", 0x0c, "French"},     {"he", 0x0d, "Hebrew"},
    {"hu", 0x0e, "Hungarian"},  {"it", 0x10, "Italian"},    {"ja", 0x11, "Japanese"},   {"ko", 0x12, "Korean"},
    {"nl", 0x13, "Dutch"},      {"nb", 0x14, "Norwegian"},  {"no", 0x14, "Norwegian"},  {"pl", 0x15, "Polish"},
    {"pt", 0x16, "Portuguese"}, {"ro", 0x18, "Romanian"},   {"ru", 0x19, "Russian"},    {"hr", 0x1a, "Croatian"},
    {"sk", 0x1b, "Slovak"},     {"sq", 0x1c, "Albanian"},   {"sv", 0x1d, "Swedish"},    {"th", 0x1e, "Thai"},
    {"tr", 0x1f, "Turkish"},    {"uk", 0x22, "Ukrainian"},  {"sl", 0x24, "Slovenian"},  {"et", 0x25, "Estonian"},
    {"lv", 0x26, "Latvian"},    {"lt", 0x27, "Lithuanian"}, {"vi", 0x2a, "Vietnamese"},
};

// The sublanguage depends on language and country together: "CH" is 2 for German and 4 for French.
struct country_entry {
  WORD primary;
  const char* country;
  WORD sub;
};

constexpr country_entry kCountries[] = {
    {0x09, "US", 1}, {0x09, "GB", 2}, {0x09, "AU", 3}, {0x09, "CA", 4}, {0x07, "DE", 1}, {0x07, "CH", 2},
    {0x07, "AT", 3}, {0x0c, "FR", 1}, {0x0c, "BE", 2}, {0x0c, "CA", 3}, {0x0c, "CH", 4}, {0x04, "TW", 1},
    {0x04, "CN", 2}, {0x04, "HK", 3}, {0x04, "SG", 4}, {0x16, "BR", 1}, {0x16, "PT", 2}, {0x0a, "ES", 3},
    {0x0a, "MX", 2}, {0x13, "NL", 1}, {0x13, "BE", 2}, {0x10, "IT", 1}, {0x10, "CH", 2},
};

// Null means the language is not in the table; SetThreadLocale and GetLocaleInfoA turn that into
// an error.
const language_entry* language_of(WORD primary) {
  for (const auto& l : kLanguages)
    if (l.primary == primary) return &l;
  return nullptr;
}

// The locale the environment names, as a language id.
LANGID environment_language() {
  // In order of priority; the first variable that is set and not empty wins, and the later ones
  // are not consulted.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string locale;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  // For "de_AT.UTF-8" the language is "de" and the country "AT". The tables give 0x07 and 3, which
  // make the identifier 0x0C07.
  std::string lang = locale.substr(0, locale.find_first_of("_.@"));
  std::string country;
  if (auto u = locale.find('_'); u != std::string::npos) country = locale.substr(u + 1, 2);
  for (const auto& l : kLanguages) {
    if (lang != l.code) continue;
    // A missing or unlisted country leaves sublanguage 1.
    WORD sub = 1;
    for (const auto& c : kCountries)
      if (c.primary == l.primary && country == c.country) sub = c.sub;
    return MAKELANGID(l.primary, sub);
  }
  return MAKELANGID(0x09, 1);  // C, POSIX and unknown locales: US English
}

// Chooses by primary language, and for Chinese also by sublanguage. Languages without a case of
// their own, such as English, German and French, get 1252.
UINT ansi_code_page_of(LANGID lang) {
  switch (PRIMARYLANGID(lang)) {
    case 0x05: case 0x0e: case 0x15: case 0x1b: case 0x24: case 0x1a: case 0x18: case 0x1c: return 1250;
    case 0x19: case 0x22: case 0x02: return 1251;
    case 0x08: return 1253;
    case 0x1f: return 1254;
    case 0x0d: return 1255;
    case 0x01: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    case 0x2a: return 1258;
    case 0x1e: return 874;
    case 0x11: return 932;
    case 0x12: return 949;
    // Sublanguages 2 and 4 are China and Singapore in kCountries and use 936; the other Chinese
    // ones use 950.
    case 0x04: return (SUBLANGID(lang) == 2 || SUBLANGID(lang) == 4) ? 936 : 950;
    default: return 1252;
  }
}

UINT oem_code_page_of(LANGID lang) {
  switch (PRIMARYLANGID(lang)) {
    case 0x05: case 0x0e: case 0x15: case 0x1b: case 0x24: case 0x1a: case 0x18: case 0x1c: return 852;
    case 0x19: case 0x22: case 0x02: return 866;
    case 0x11: return 932;
    case 0x04: return (SUBLANGID(lang) == 2 || SUBLANGID(lang) == 4) ? 936 : 950;
    case 0x12: return 949;
    // US English uses 437, while the other English sublanguages share 850 with the default.
    case 0x09: return SUBLANGID(lang) == 1 ? 437 : 850;
    default: return 850;
  }
}

// Zero means not set yet on this thread. SetThreadLocale cannot store it, because no language in
// the table has the number 0.
thread_local LCID t_thread_locale = 0;

LCID thread_locale() {
  // Filled on first use and then kept, so a later change of the environment does not reach a
  // thread that has already asked.
  if (!t_thread_locale) t_thread_locale = MAKELCID(GetUserDefaultLangID(), SORT_DEFAULT);
  return t_thread_locale;
}

// Turns the symbolic code pages into real numbers; other values pass through unchecked, and the
// callers test whether they are supported. CP_THREAD_ACP follows SetThreadLocale, the other two
// the environment.
UINT resolve(UINT cp) {
  switch (cp) {
    case CP_ACP: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    case CP_THREAD_ACP: return ansi_code_page_of(LANGIDFROMLCID(thread_locale()));
    default: return cp;
  }
}

// A fixed list, so a page outside it is refused even if the installed iconv knows it.
// IsValidCodePage answers from the same list.
bool iconv_supported(UINT cp) {
  switch (cp) {
    case 437: case 850: case 852: case 866: case 874: case 932: case 936: case 949: case 950:
    case 1250: case 1251: case 1252: case 1253: case 1254: case 1255: case 1256: case 1257: case 1258:
      return true;
    default: return false;
  }
}

// Meaningful only for pages that iconv_supported accepts: of those, these four are the double-byte
// ones.
bool single_byte(UINT cp) { return cp != 932 && cp != 936 && cp != 949 && cp != 950; }

// An iconv descriptor that closes itself.
class converter {
 public:
  converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~converter() {
    // iconv_open reports failure with the value -1, which must not be passed to iconv_close.
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  // Null input returns the descriptor to its initial state, so that a bad sequence does not affect
  // the text after it.
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

std::string iconv_name(UINT cp) { return "CP" + std::to_string(cp); }

// --- UTF-8 ---------------------------------------------------------------------

// Decodes UTF-8; malformed sequences become U+FFFD (or fail when strict).
bool utf8_to_utf16(std::string_view in, std::u16string& out, bool strict) {
  // Output is appended, and a strict failure can leave part of the text in it, so callers must not
  // use it when the result is false.
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      n = 4;
    } else {
      if (strict) return false;
      // A byte that cannot start a sequence (a stray continuation byte, 0xC0, 0xC1 or anything
      // above 0xF4) is replaced on its own.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // k counts the bytes accepted so far. The loop ends early at a wrong byte or at the end of the
    // input, and k < n then marks the sequence as broken.
    size_t k = 1;
    for (; k < n && i + k < in.size(); ++k) {
      auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) break;
      // Overlong, surrogate and out-of-range forms fail at their second byte.
      if (k == 1 && ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
                     (b == 0xF4 && c > 0x8F)))
        break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < n) {
      if (strict) return false;
      out.push_back(0xFFFD);
      // Skips only the accepted bytes, so the one that broke the sequence is looked at again. E2
      // 82 41 becomes U+FFFD followed by "A".
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 leaves 0xF600, which gives D83D from
      // the upper ten bits and DE00 from the lower ten.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

bool utf16_to_utf8(std::u16string_view in, std::string& out, bool strict) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    // Only a high surrogate directly followed by a low one forms a pair; the extra increment then
    // steps over the second unit.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = 0xFFFD;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// --- iconv code pages ------------------------------------------------------------

bool bytes_to_utf16(UINT cp, std::string_view in, std::u16string& out, bool strict) {
  // Naming the byte order keeps iconv from writing a byte order mark at the start of the output.
  converter cv("UTF-16LE", iconv_name(cp).c_str());
  if (!cv.ok()) return false;
  // iconv takes a non-const pointer, but it only moves the pointer and does not write to the text.
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cv.get(), &src, &left, &dst, &room);
    // Whatever was converted is taken over before the error is examined, so the text ahead of a
    // bad byte is not lost. The units are put together from bytes, which works on hosts of either
    // byte order.
    for (char* p = buffer; p + 1 < dst; p += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    if (r == static_cast<size_t>(-1)) {
      // The buffer was merely full; it has just been emptied, and src and left already point to
      // the rest.
      if (errno == E2BIG) continue;
      if (strict) return false;
      // Undefined single bytes keep their value (as Windows does for the
      // gaps of 1252); broken double-byte sequences become '?'.
      out.push_back(single_byte(cp) ? static_cast<char16_t>(static_cast<unsigned char>(*src)) : u'?');
      // Only one byte is skipped, so the byte after a broken lead byte is decoded afresh.
      ++src;
      --left;
      cv.reset();
    }
  }
  // Stateful decoders (1255, 1258) hold back a character for composition.
  char* dst = buffer;
  size_t room = sizeof buffer;
  // Null input with an output buffer makes iconv write out what it still holds; without this call
  // the last character could be missing.
  iconv(cv.get(), nullptr, nullptr, &dst, &room);
  for (char* p = buffer; p + 1 < dst; p += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
  return true;
}

bool utf16_to_bytes(UINT cp, std::u16string_view in, std::string& out, const char* default_char, bool* used_default) {
  converter cv(iconv_name(cp).c_str(), "UTF-16LE");
  if (!cv.ok()) return false;
  // iconv works on bytes, so the text is first laid out as little-endian pairs that match the name
  // given to the converter.
  std::string raw;
  raw.reserve(in.size() * 2);
  for (char16_t c : in) {
    raw.push_back(static_cast<char>(c & 0xFF));
    raw.push_back(static_cast<char>(c >> 8));
  }
  char* src = raw.data();
  size_t left = raw.size();
  char buffer[256];
  // The default character may take two bytes, as in the double-byte pages. strnlen stops at a
  // terminating zero, so a single-byte default is taken as one byte.
  std::string fallback = default_char ? std::string(default_char, strnlen(default_char, 2)) : std::string("?");
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cv.get(), &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unmappable (or a lone surrogate): the default character.
      size_t skip = 2;
      char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(src[0]) | (static_cast<unsigned char>(left > 1 ? src[1] : 0) << 8));
      // A high surrogate takes the unit after it along, so a pair that the code page cannot
      // represent gives one default character and not two.
      if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) skip = 4;
      if (errno == EINVAL && left < 2) skip = left;
      src += std::min(skip, left);
      left -= std::min(skip, left);
      out += fallback;
      if (used_default) *used_default = true;
      cv.reset();
    }
  }
  char* dst = buffer;
  size_t room = sizeof buffer;
  iconv(cv.get(), nullptr, nullptr, &dst, &room);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  return true;
}

// Shared ending of the conversion functions. A size of 0 asks for the length needed; a buffer that
// is too small gets an error and no partial text. No terminator is added, so there is one only if
// the result already contains it.
template <class C>
int copy_out(const std::basic_string<C>& result, C* out, int out_size) {
  if (out_size == 0) return static_cast<int>(result.size());
  if (static_cast<size_t>(out_size) < result.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, result.data(), result.size() * sizeof(C));
  return static_cast<int>(result.size());
}

}  // namespace

namespace orx::platform {

// Cannot fail, because it is not strict: lone surrogates come out as U+FFFD.
std::string utf8_of(std::u16string_view text) {
  std::string out;
  utf16_to_utf8(text, out, false);
  return out;
}

// The counterpart for the other direction; malformed bytes become U+FFFD and the rest is still
// converted.
std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  utf8_to_utf16(utf8, out, false);
  return out;
}

}  // namespace orx::platform

int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_size) {
  if (!text || length == 0 || out_size < 0 || (out_size > 0 && !out) || length < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = resolve(code_page);
  // -1: the text and its terminating zero.
  std::string_view in(text, length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length));
  std::u16string result;
  // Strict mode turns the first invalid sequence into a failure of the whole call instead of a
  // replacement character.
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  bool ok;
  if (cp == CP_UTF8) {
    ok = utf8_to_utf16(in, result, strict);
  } else if (iconv_supported(cp)) {
    ok = bytes_to_utf16(cp, in, result, strict);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The complete text is converted even when only the length is asked for, so both kinds of call
  // agree on the count.
  return copy_out(result, out, out_size);
}

int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int out_size,
                               LPCSTR default_char, LPBOOL used_default) {
  if (!text || length == 0 || out_size < 0 || (out_size > 0 && !out) || length < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = resolve(code_page);
  size_t n = 0;
  if (length < 0) {
    while (text[n]) ++n;
    // Counts the terminating zero, so that it is converted and included in the returned length.
    ++n;
  } else {
    n = static_cast<size_t>(length);
  }
  std::u16string_view in(text, n);
  std::string result;
  if (used_default) *used_default = FALSE;
  if (cp == CP_UTF8) {
    // The UTF-8 branch has no use for a default character, so asking for one, or for whether it
    // was used, is an error.
    if (default_char || used_default) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (!utf16_to_utf8(in, result, (flags & WC_ERR_INVALID_CHARS) != 0)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else if (iconv_supported(cp)) {
    bool used = false;
    // This conversion fails only when the converter cannot be opened; characters that cannot be
    // mapped are replaced and reported through used.
    if (!utf16_to_bytes(cp, in, result, default_char, &used)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (used_default) *used_default = used ? TRUE : FALSE;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return copy_out(result, out, out_size);
}

// Worked out anew from the environment on each call, unlike the thread locale, which is
// remembered.
UINT WINAPI GetACP() { return ansi_code_page_of(GetUserDefaultLangID()); }
UINT WINAPI GetOEMCP() { return oem_code_page_of(GetUserDefaultLangID()); }
BOOL WINAPI IsValidCodePage(UINT cp) { return cp == CP_UTF8 || iconv_supported(cp); }

LANGID WINAPI GetUserDefaultLangID() { return environment_language(); }
LANGID WINAPI GetSystemDefaultLangID() { return environment_language(); }
LCID WINAPI GetUserDefaultLCID() { return MAKELCID(GetUserDefaultLangID(), SORT_DEFAULT); }
LCID WINAPI GetThreadLocale() { return thread_locale(); }

BOOL WINAPI SetThreadLocale(LCID locale) {
  // Only languages in kLanguages are accepted, so the code page functions and GetLocaleInfoA can
  // work with what is stored.
  if (!language_of(PRIMARYLANGID(LANGIDFROMLCID(locale)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_thread_locale = locale;
  return TRUE;
}

int WINAPI GetLocaleInfoA(LCID locale, DWORD type, LPSTR out, int out_size) {
  // The two symbolic locales are replaced first, because the table lookup needs a real language
  // number.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) locale = GetUserDefaultLCID();
  LANGID lang = LANGIDFROMLCID(locale);
  const language_entry* entry = language_of(PRIMARYLANGID(lang));
  if (!entry || out_size < 0 || (out_size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string value;
  char hex[8];
  // The upper half of the type holds option bits, which are ignored here.
  switch (type & 0xFFFF) {
    case LOCALE_IDEFAULTANSICODEPAGE: value = std::to_string(ansi_code_page_of(lang)); break;
    case LOCALE_IDEFAULTCODEPAGE: value = std::to_string(oem_code_page_of(lang)); break;
    case LOCALE_ILANGUAGE:
      // A language identifier has 16 bits, so four hex digits and the zero fit the buffer; US
      // English gives "0409".
      std::snprintf(hex, sizeof hex, "%04x", lang);
      value = hex;
      break;
    case LOCALE_SISO639LANGNAME: value = entry->code; break;
    case LOCALE_SENGLANGUAGE: value = entry->english; break;
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
  // The zero is part of the value, so the returned length counts it: "0409" reports 5.
  value.push_back('\0');
  return copy_out(value, out, out_size);
}

// --- character sets ------------------------------------------------------------------

namespace {
struct charset_entry {
  UINT charset;
  UINT code_page;
  // The position of this character set's bit in the first code page word of a font signature.
  int csb_bit;
};
constexpr charset_entry kCharsets[] = {
    {ANSI_CHARSET, 1252, 0},         {EASTEUROPE_CHARSET, 1250, 1}, {RUSSIAN_CHARSET, 1251, 2},
    {GREEK_CHARSET, 1253, 3},        {TURKISH_CHARSET, 1254, 4},    {HEBREW_CHARSET, 1255, 5},
    {ARABIC_CHARSET, 1256, 6},       {BALTIC_CHARSET, 1257, 7},     {VIETNAMESE_CHARSET, 1258, 8},
    {THAI_CHARSET, 874, 16},         {SHIFTJIS_CHARSET, 932, 17},   {GB2312_CHARSET, 936, 18},
    {HANGUL_CHARSET, 949, 19},       {CHINESEBIG5_CHARSET, 950, 20}, {SYMBOL_CHARSET, 42, 31},
};
}  // namespace

BOOL WINAPI TranslateCharsetInfo(DWORD* source, LPCHARSETINFO out, DWORD flags) {
  if (!out) return FALSE;
  // For the charset and code page forms the value is passed in the pointer.
  auto value = static_cast<UINT>(reinterpret_cast<uintptr_t>(source));
  for (const auto& e : kCharsets) {
    bool match = false;
    switch (flags) {
      case TCI_SRCCHARSET: match = e.charset == value; break;
      case TCI_SRCCODEPAGE: match = e.code_page == value; break;
      // Here the pointer really is one. If several bits are set, the first match in table order
      // wins: bits 0 and 2 together give ANSI_CHARSET.
      case TCI_SRCFONTSIG: match = source && (source[0] & (1u << e.csb_bit)) != 0; break;
      // An unknown kind of request fails at the first entry, before anything is written to out.
      default: return FALSE;
    }
    if (!match) continue;
    out->ciCharset = e.charset;
    out->ciACP = e.code_page;
    out->fs = FONTSIGNATURE{};
    // Only the matched entry's bit is set, even if the signature passed in had more.
    out->fs.fsCsb[0] = 1u << e.csb_bit;
    return TRUE;
  }
  return FALSE;
}
