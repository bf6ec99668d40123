// INI-style text files of the GUI (language files, "dialogs.ini"): sections
// of key=value lines, values stored as UTF-16.
#pragma once

#include <map>
#include <string>

using lang_section = std::map<std::string, std::u16string>;
using lang_sections = std::map<std::string, lang_section>;

// Adds the file's entries to `sections`; with `overwrite` a later entry
// replaces an earlier one of the same section and key, else the first one
// stays. False (with what was added kept) when the file cannot be read.
bool read_ini_file(const std::string& path, lang_sections& sections, bool overwrite);
