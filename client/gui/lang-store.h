// The process-wide language store: for each language (its name as the
// language files write it, UTF-8) the texts of its keys, with "English" as
// the fallback; the current language; and the lookups every user-visible
// text goes through. One leaf lock guards the store; lookups may run on any
// thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Reads "Lang" + name + ".ini" for each name, then "LangAll.ini", from the
// folder (empty: the program's folder). An empty list means every
// language already in the store. Missing files are skipped.
void load_language_files(const std::string& folder, std::vector<std::string> names, bool overwrite);

bool language_known(const std::string& language);
std::string current_language();
void set_current_language(const std::string& language);

// The text of the key ("generic_" + key with `generic`) in the language,
// else in "English" unless `no_fallback`; "\n" in it becomes CR LF.
std::u16string lookup_lang_text(const std::string& key, const std::string& language, bool generic,
                                bool no_fallback);
// In the current language, with fallback.
std::u16string lang_text_w(const std::string& key, bool generic);
// "generic_" + key in the current language, as UTF-8.
std::string lang_text(const std::string& key);

std::u16string lang_native_name(const std::string& language);
// "FONT_FACTOR" in percent: 100 when absent, 0 when not a number.
int lang_font_factor(const std::string& language);
// "LANGID" written "0x..." ; 0 when absent or not of that form.
WORD lang_id(const std::string& language);
// The language's id has the primary language of the user's default one.
bool is_user_language(const std::string& language);
// The short code the relay knows the language by; other names unchanged.
std::string language_code(const std::string& language);

// The entry of "dialogs.ini" (in the program's folder) in the current
// language, with "English" as fallback, as UTF-8 with "<br>" made CR LF;
// empty when the file or the entry is missing.
std::string dialog_description(const std::string& entry);
