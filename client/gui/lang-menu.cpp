/*
 * Adds a known language to the menu and the list in step, reusing an entry with the same name and
 * a zero flag.
 */
#include "client/gui/lang-menu.h"

#include "vora-rpt/core/kstd-text.h"

#include "client/gui/lang-store.h"

int append_language_menu_item(language_menu& languages, const std::string& language) {
  if (!language_known(language)) return -1;
  for (std::size_t i = 0; i < languages.entries.size(); ++i) {
    const language_menu_entry& entry = languages.entries[i];
    if (entry.name == language && entry.flag == 0) return static_cast<int>(i);
  }
  // The id follows the list's length, so the third entry gets 232; removing entries would let ids
  // repeat.
  UINT command = first_language_command + static_cast<UINT>(languages.entries.size());
  std::u16string text = lang_native_name(language);
  // The name itself is UTF-8 as the language files write it: the W form too.
  if (text.empty() || !AppendMenuW(languages.menu, MF_STRING, command, text.c_str()))
    AppendMenuW(languages.menu, MF_STRING, command, kstd::utf8_to_wide(language).c_str());
  languages.entries.push_back(language_menu_entry{language, command, 0, 0});
  return static_cast<int>(languages.entries.size()) - 1;
}
