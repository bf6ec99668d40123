// The data shipped beside the program: the default skin holds every texture
// and drawing list the code asks for, and every language key the code names
// has an English text (German has the same keys).
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "client/app/app_resources.h"
#include "client/gui/lang-ini.h"
#include "client/gui/lang-store.h"
#include "client/gui/skin-store.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <set>
#include <sstream>
#include <string>

namespace {

// ORX_SOURCE_DIR must be a string literal, since it is joined to the rest at compile time; the
// tests read the data in the source tree, not an installed copy.
const std::string data_folder = ORX_SOURCE_DIR "/client/data/files";

// A key with an empty text is left out, so callers see it as missing. A language without a section
// gives an empty set, because operator[] creates the section on demand.
std::set<std::string> keys_of(const std::string& file, const std::string& language) {
  lang_sections sections;
  EXPECT_TRUE(read_ini_file(data_folder + "/" + file, sections, true)) << file;
  std::set<std::string> keys;
  for (const auto& [key, text] : sections[language])
    if (!text.empty()) keys.insert(key);
  return keys;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An upper-case key: a capital letter, then capitals, digits and '_'.
bool is_key_text(std::string_view text) {
  // "DO_DISCONNECT" passes; "Error" fails on its small letters and "A" on its length.
  if (text.size() < 2 || text[0] < 'A' || text[0] > 'Z') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Keys named as string literals in the arguments of the calls that look
// texts up, in every source file of the program.
std::set<std::string> keys_named_in_code() {
  static const char* calls[] = {"show_message", "lang_text", "set_button_image", "set_tip", "tool_tip_show",
                                "set_tool_tip"};
  std::set<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ORX_SOURCE_DIR "/client")) {
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::string source = read_text(entry.path());
    for (const char* call : calls) {
      // The names are matched as plain substrings, so a call such as lookup_lang_text is found
      // through "lang_text" as well.
      for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
        // Skips any run of '_' and 'w' after the name. For "lang_text_w(" that lands on the
        // bracket; for "show_message_for(" it lands on "for(", and the next line moves on three
        // characters to the bracket. Anything else, such as a longer name, is passed over.
        size_t open = source.find_first_not_of("_w", at + std::strlen(call));  // show_message_for, lang_text_w
        if (open != std::string::npos && source.compare(open, 4, "for(") == 0) open += 3;
        if (open == std::string::npos || source[open] != '(') continue;
        // Takes the text up to the next semicolon instead of matching brackets, so keys inside
        // nested calls or conditional expressions are picked up too. Other literals caught this
        // way are filtered by is_key_text.
        std::string_view arguments(source.data() + open, source.find(';', open) - open);
        for (size_t quote = arguments.find('"'); quote != std::string_view::npos;) {
          size_t close = arguments.find('"', quote + 1);
          if (close == std::string_view::npos) break;
          std::string_view literal = arguments.substr(quote + 1, close - quote - 1);
          // A literal ending in '_' is skipped as a prefix that still needs its ending, not a
          // whole key.
          if (is_key_text(literal) && literal.back() != '_') keys.emplace(literal);
          quote = arguments.find('"', close + 1);
        }
      }
    }
  }
  return keys;
}

// Returning false for other messages leaves them to the default dialog handling.
INT_PTR CALLBACK quiet_dialog_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The texts of the program's dialog templates that are keys (upper case).
std::set<std::string> keys_of_templates() {
  // Both calls must come before the first dialog is made: the templates are looked up by id, and a
  // dialog fails to be created if the class of one of its controls is not registered.
  register_app_resources();
  InitCommonControls();
  std::set<std::string> keys;
  // Hidden controls the program never shows keep their texts.
  auto add = [&](HWND window) {
    // Tests the control's own style bit, since IsWindowVisible also depends on the parent, and
    // these dialogs are never explicitly shown. The dialog itself has no parent, so its title is
    // taken whatever its style.
    if (GetParent(window) && !(GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE)) return;
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    if (is_key_text(text)) keys.insert(text);
  };
  for (WORD id : app_dialog_ids()) {
    HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), nullptr, quiet_dialog_proc, 0);
    EXPECT_NE(dialog, nullptr) << id;
    // A template that fails is reported by the expectation above, and the rest are still examined.
    if (!dialog) continue;
    add(dialog);
    // Walks the direct children only; the dialog must stay alive until the walk is over.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) add(child);
    DestroyWindow(dialog);
  }
  return keys;
}

}  // namespace

TEST(ShippedData, EveryKeyTheProgramNamesHasAnEnglishText) {
  std::set<std::string> english = keys_of("LangEnglish.ini", "English");
  std::set<std::string> named = keys_named_in_code();
  // With an empty scan the final loop would have far fewer keys to check and could pass for
  // nothing, so two known keys must turn up first.
  EXPECT_TRUE(named.count("DO_DISCONNECT") && named.count("TIP_SETTINGS")) << "the scan found no calls";
  for (const std::string& key : keys_of_templates()) named.insert(key);
  // Keys the program builds at run time rather than naming them.
  for (const char* key : {"TIP_TITLE_CLOSE", "TIP_TITLE_RESTORE", "TIP_TITLE_ICONIZE", "TIP_TITLE_MAXIMIZE",
                          "TIP_TITLE_MINIMIZE", "CHAT_WELCOME2", "QUESTION", "IDC_YES", "IDC_NO", "Error",
                          "ORX Beam Error", "Normal", "Slow", "Slowest"})
    named.insert(key);
  // The language file stores these keys with a prefix: "DO_DISCONNECT" is looked for as
  // "generic_DO_DISCONNECT".
  for (const std::string& key : named) EXPECT_TRUE(english.count("generic_" + key)) << key;
}

TEST(ShippedData, GermanTranslatesEveryEnglishKey) {
  std::set<std::string> english = keys_of("LangEnglish.ini", "English");
  std::set<std::string> german = keys_of("LangDeutsch.ini", "Deutsch");
  // Equality works both ways: it fails for an English key without a German text and for a German
  // key that English no longer has.
  EXPECT_EQ(german, english);
}

TEST(ShippedData, LanguagesLoadWithTheirIdsAndNames) {
  load_language_files(data_folder, {"English", "Deutsch"}, true);
  ASSERT_TRUE(language_known("English"));
  ASSERT_TRUE(language_known("Deutsch"));
  // These are Windows language ids, with the sublanguage above the low ten bits: 0x409 is 1 *
  // 0x400 + 9 for US English, and 0x407 is 1 * 0x400 + 7 for German.
  EXPECT_EQ(lang_id("English"), 0x409);
  EXPECT_EQ(lang_id("Deutsch"), 0x407);
  EXPECT_EQ(lang_native_name("Deutsch"), u"Deutsch");
  EXPECT_EQ(lookup_lang_text("Settings", "Deutsch", true, true), u"Einstellungen");  // from LangAll.ini
  // Lookup takes the bare key, without the "generic_" prefix used in the file.
  EXPECT_EQ(lookup_lang_text("DO_DISCONNECT", "English", true, true), u"Do you want to end the session?");
}

TEST(ShippedData, DefaultSkinHoldsWhatTheCodeAsksFor) {
  skin_store store;
  load_skin_data(store, data_folder, "skin_data.txt", true);
  skin_store_guard hold(store);
  for (const char* texture : {"18", "19", "20", "100", "101", "102", "103", "105", "106", "logo-icon-small"}) {
    // The count is tested first and stops the test on failure, because operator[] below would
    // silently insert an empty texture.
    ASSERT_TRUE(store.textures.count(texture)) << texture;
    EXPECT_NE(store.textures[texture].bitmap(), nullptr) << texture;
  }
  EXPECT_EQ(store.textures["20"].frame_width, 23);
  EXPECT_EQ(store.textures["20"].x_step, 23);
  EXPECT_NE(store.textures["105"].pixels(), nullptr);  // resampled to the plugin buttons' size
  std::vector<std::string> lists = {"nca-", "ca-", "wnd-border", "cli-border", "default", "client", "desk",
                                    "client-big", "desk-big", "num-pad", "navig"};
  for (const char* status : {"cli_dis", "cli_con", "cli_str", "cli_ctr", "dsk_dis", "dsk_prg", "dsk_con",
                             "dsk_str", "dsk_ctr", "dsk_vie", "gen_rec", "iconized"}) {
    // Each status needs two lists: "cli_dis" adds "nca-cli_dis" and "ca-cli_dis". The 12 statuses
    // give 24 names, which with the 11 above make 35.
    lists.push_back(std::string("nca-") + status);
    lists.push_back(std::string("ca-") + status);
  }
  for (const std::string& list : lists) {
    ASSERT_TRUE(store.lists.count(list)) << list;
    EXPECT_FALSE(store.lists[list].empty()) << list;
  }
  // The two bitmaps are only checked for being there; they are not decoded.
  EXPECT_TRUE(std::filesystem::exists(data_folder + "/cli-bk.bmp"));
  EXPECT_TRUE(std::filesystem::exists(data_folder + "/logo.bmp"));
}
