// The Language menu's entries: one per known language, command ids from 230
// in list order. The main dialog holds the list and the menu.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

constexpr UINT first_language_command = 230;

struct language_menu_entry {
  std::string name;
  UINT command_id = 0;
  BYTE flag = 0;
  DWORD extra = 0;
};

struct language_menu {
  std::vector<language_menu_entry> entries;
  HMENU menu = nullptr;
};

// The entry's index: a new one for a known language (its native name, or
// its own name, appended to the menu), the earlier one for a language listed
// before, -1 for a language the store does not know.
int append_language_menu_item(language_menu& languages, const std::string& language);
