/*
 * Keeps the texts of each language in one process-wide map and answers lookups from it. Loading
 * parses a file into a private map and merges that under the lock; a lookup takes the lock and
 * returns a copy of the text. A language is known once a merged file has entries in a section of
 * its name. Dialog descriptions come from a file read at each call and share only the lookup rules
 * and the current language.
 */
#include "client/gui/lang-store.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/kstd-text.h"

#include <cstdio>
#include <mutex>

#include "client/gui/gui-text.h"
#include "client/gui/lang-ini.h"
#include "client/gui/program-folder.h"

namespace {

constexpr const char* fallback_language = "English";

struct language_store {
  std::mutex lock;  // leaf lock: nothing else is taken while it is held
  lang_sections languages;
  std::string current;
};

language_store& store() {
  static language_store instance;
  return instance;
}

std::u16string section_text(const lang_sections& sections, const std::string& language, const std::string& key) {
  auto section = sections.find(language);
  if (section == sections.end()) return {};
  auto text = section->second.find(key);
  return text == section->second.end() ? std::u16string() : text->second;
}

std::u16string lookup_in(const lang_sections& sections, const std::string& key, const std::string& language,
                         bool generic, bool no_fallback) {
  std::string effective = generic ? "generic_" + key : key;
  std::u16string text = section_text(sections, language, effective);
  // An entry with an empty text counts as missing and falls back too.
  if (text.empty() && !no_fallback) text = section_text(sections, fallback_language, effective);
  // The file holds a backslash and an "n"; the copy is changed, the stored text stays as read.
  if (!text.empty()) replace_all_wide(text, u"\\n", u"\r\n");
  return text;
}

// The reserved keys of a language: no generic prefix, no fallback.
std::u16string reserved_text(const std::string& language, const char* key) {
  return lookup_lang_text(key, language, false, true);
}

}  // namespace

void load_language_files(const std::string& folder, std::vector<std::string> names, bool overwrite) {
  language_store& s = store();
  // No folder means the program's own, never the current directory.
  const std::string base = folder.empty() ? program_folder() : folder;
  // The lock must be free again before `read` takes it, since std::mutex is not recursive. With an
  // empty store nothing is read, not even LangAll.ini.
  if (names.empty()) {
    std::lock_guard<std::mutex> hold(s.lock);
    for (const auto& [name, texts] : s.languages) names.push_back(name);
  }
  auto read = [&](const std::string& file) {
    // Read outside the lock (the reader logs), then merged under it.
    lang_sections read_sections;
    // A failed read drops what it had parsed, so the store gets a whole file or nothing of it.
    if (!read_ini_file(path_in_folder(base, file), read_sections, overwrite)) return;
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto& [section, entries] : read_sections) {
      // The section inside the file names the language, not the file's own name.
      lang_section& target = s.languages[section];
      for (auto& [key, text] : entries) {
        if (overwrite)
          target[key] = std::move(text);
        else
          target.emplace(key, std::move(text));
      }
    }
  };
  for (const auto& name : names) {
    read("Lang" + name + ".ini");
    // Merged after each language file: with `overwrite` its texts win, without it they only fill
    // gaps.
    read("LangAll.ini");
  }
}

bool language_known(const std::string& language) {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().languages.count(language) != 0;
}

std::string current_language() {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().current;
}

void set_current_language(const std::string& language) {
  std::lock_guard<std::mutex> hold(store().lock);
  // The name is not checked against the store; an unknown one gets the English texts.
  store().current = language;
}

std::u16string lookup_lang_text(const std::string& key, const std::string& language, bool generic,
                                bool no_fallback) {
  std::lock_guard<std::mutex> hold(store().lock);
  return lookup_in(store().languages, key, language, generic, no_fallback);
}

std::u16string lang_text_w(const std::string& key, bool generic) {
  // The lock is taken twice in turn, not nested: current_language() has returned its copy before
  // the lookup starts.
  return lookup_lang_text(key, current_language(), generic, false);
}

std::string lang_text(const std::string& key) { return kstd::wide_to_utf8(lang_text_w(key, true)); }

std::u16string lang_native_name(const std::string& language) { return reserved_text(language, "NATIVE"); }

int lang_font_factor(const std::string& language) {
  std::u16string text = reserved_text(language, "FONT_FACTOR");
  if (text.empty()) return 100;
  return kstd::atoi(wide_to_ansi(text));
}

WORD lang_id(const std::string& language) {
  std::string text = kstd::wide_to_utf8(reserved_text(language, "LANGID"));
  unsigned int id = 0;
  // "0x0409" gives 1033; without the "0x" the scan fails and the id is 0.
  if (text.empty() || std::sscanf(text.c_str(), "0x%x", &id) != 1) return 0;
  return static_cast<WORD>(id);
}

bool is_user_language(const std::string& language) {
  // Leaves the sublanguage out: 0x0409 and 0x0809 both become 0x009 and match.
  return (GetUserDefaultLangID() & 0x1FF) == (lang_id(language) & 0x1FF);
}

std::string language_code(const std::string& language) {
  static const struct {
    const char* name;
    const char* code;
  } codes[] = {{"Albanian", "sq"},   {"Bulgarski", "bg"},  {"Chinese", "zh-tw"}, {"简体中文", "zh-cn"},
               {"Dansk", "da"},      {"Deutsch", "de"},    {"English", "en"},    {"Espanol", "es"},
               {"French", "fr"},     {"Italiano", "it"},   {"Japanese", "ja"},   {"Nederlands", "nl"},
               {"Portuguese", "pt"}, {"Slovensko", "sl"},  {"Svenska", "sv"}};
  // Names are compared byte by byte, so the one in Chinese characters matches UTF-8 input only
  // when this source is compiled as UTF-8.
  for (const auto& entry : codes)
    if (language == entry.name) return entry.code;
  return language;
}

std::string dialog_description(const std::string& entry) {
  std::string folder = program_folder();
  // With no folder the bare name would be opened from the current directory.
  if (folder.empty()) return {};
  lang_sections descriptions;
  if (!read_ini_file(path_in_folder(folder, "dialogs.ini"), descriptions, true)) return {};
  std::u16string text = lookup_in(descriptions, entry, current_language(), false, false);
  if (text.empty()) return {};
  std::string description = kstd::wide_to_utf8(text);
  replace_all(description, "<br>", "\r\n");
  return description;
}
