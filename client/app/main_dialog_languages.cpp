// The main dialog's languages: the Language menu built from the configured
// list, the start language, and the switch of the whole program's language
// (thread locale, GUI font, window texts, the relay, the plugins).
#include "client/app/main_dialog.h"

#include "vora-rpt/core/kstd-string.h"

#include <cstdlib>

#include "client/gui/gui-font.h"
#include "client/gui/gui-log.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-store.h"
#include "client/plugins/plugin.h"

namespace {

constexpr const char* fallback_language = "English";

// The first suitable face of the character set (any face when `face` is
// empty) into `found`; false when there is none.
bool find_face(HDC dc, BYTE charset, const char16_t* face, LOGFONTW& found) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charset;
  if (face) std::char_traits<char16_t>::copy(wanted.lfFaceName, face, std::char_traits<char16_t>::length(face) + 1);
  found = LOGFONTW{};
  // `found` was zeroed just before, so a face name that is still empty afterwards means the
  // callback stored no match.
  EnumFontFamiliesExW(dc, &wanted, font_enum_proc, reinterpret_cast<LPARAM>(&found), 0);
  return found.lfFaceName[0] != 0;
}

BYTE charset_of_locale() {
  char code_page[16] = {};
  CHARSETINFO info{};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, code_page, sizeof code_page) > 0) {
    // With TCI_SRCCODEPAGE the first argument is the code page number itself, carried in a pointer
    // and not an address: "1251" becomes 1251 and gives RUSSIAN_CHARSET.
    auto number = static_cast<uintptr_t>(std::atoi(code_page));
    if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(number), &info, TCI_SRCCODEPAGE))
      return static_cast<BYTE>(info.ciCharset);
  }
  log_gui("using default charset");
  return DEFAULT_CHARSET;
}

}  // namespace

// Returns the position of the start language: the user's own, else English, else 0, which also
// comes back for an empty list. The position is the one append_language_menu_item reported, not
// the place in `names`, where separators and unknown languages count too.
int CORXDialog::load_languages(const std::vector<std::string>& names) {
  log_gui("reading languages");
  std::vector<std::string> files;
  for (const std::string& name : names)
    if (name != "-") files.push_back(name);
  if (!files.empty()) load_language_files("", files, true);
  log_gui("verifying languages");
  int user_language = -1, english = -1;
  for (const std::string& name : names) {
    if (name == "-") {
      if (languages.menu) AppendMenuW(languages.menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    if (!language_known(name)) continue;
    int position = append_language_menu_item(languages, name);
    if (position < 0) continue;
    if (is_user_language(name)) user_language = position;  // the last match wins
    if (name == fallback_language) english = position;
  }
  if (user_language >= 0) return user_language;
  return english >= 0 ? english : 0;
}

void CORXDialog::change_language(UINT command_id) {
  const auto count = static_cast<UINT>(languages.entries.size());
  // With three entries only first_language_command to first_language_command + 2 pass. The lower
  // bound also keeps the unsigned subtraction below from wrapping to a huge index.
  if (command_id < first_language_command || command_id >= first_language_command + count) {
    log_gui("invalid lang change ID");
    return;
  }
  const std::string name = languages.entries[command_id - first_language_command].name;
  log_gui_string("Changing language to " + name);
  if (control_rpc) {
    try {
      // May hold up the switch for as long as the timeout, 8 s; whichever way the call ends, the
      // steps below still run.
      control_rpc->set_language(language_code(name), gui_relay_call_timeout_s);
    } catch (...) {
      // The relay keeps the old language; the switch goes on here.
    }
  }
  // Must come before select_font, whose charset_of_locale reads the thread locale; the other way
  // round the font would be picked for the previous language.
  SetThreadLocale(MAKELCID(lang_id(name), SORT_DEFAULT));
  select_font(lang_font_factor(name));
  for (const language_menu_entry& entry : languages.entries)
    if (languages.menu) CheckMenuItem(languages.menu, entry.command_id, MF_BYCOMMAND | MF_UNCHECKED);
  if (languages.menu) CheckMenuItem(languages.menu, command_id, MF_BYCOMMAND | MF_CHECKED);
  set_current_language(name);
  language_index = static_cast<int>(command_id - first_language_command);
  // Without a window the locale, the menu marks and language_index are already switched; only the
  // window texts, the status and the notice to the plugins are left out.
  if (!window) return;
  apply_generic_texts(window);
  log_gui("updating visual look");
  update_status();
  broadcast_to_loaded_plugins(orx::plugins::host_packet("update-language"));
  log_gui("done");
}

// Tries the dialog face in the locale's character set, then any face in that set, then any face in
// one substitute set. If all three fail, or the font cannot be created, the current GUI font stays
// as it is.
void CORXDialog::select_font(int factor_percent) {
  log_gui("finding char set");
  BYTE charset = charset_of_locale();
  log_gui("enumerating fonts");
  HDC screen = GetDC(nullptr);
  LOGFONTW found{};
  bool have = find_face(screen, charset, u"MS Shell Dlg", found);
  if (!have) {
    log_gui("using null face name");
    have = find_face(screen, charset, nullptr, found);
  }
  if (!have) {
    // The substitute has to differ from the set that just failed: DEFAULT_CHARSET moves to
    // OEM_CHARSET, every other set to DEFAULT_CHARSET.
    if (charset == DEFAULT_CHARSET) {
      charset = OEM_CHARSET;
      log_gui("using OEM_CHARSET");
    } else {
      charset = DEFAULT_CHARSET;
      log_gui("using default char set");
    }
    have = find_face(screen, charset, nullptr, found);
  }
  ReleaseDC(nullptr, screen);
  if (!have) {
    log_gui("font not found");
    return;
  }
  LOGFONTW font{};
  font.lfHeight = gui_font_height(factor_percent);
  font.lfWeight = FW_DONTCARE;
  // Taken from the face found and not from `charset`, since a search with DEFAULT_CHARSET matches
  // faces of any set.
  font.lfCharSet = found.lfCharSet;
  std::char_traits<char16_t>::copy(font.lfFaceName, found.lfFaceName, LF_FACESIZE);
  HFONT made = CreateFontIndirectW(&font);
  if (!made) return;
  replace_gui_font(made);
  if (controls.chat_input) SendMessageW(controls.chat_input, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
}
