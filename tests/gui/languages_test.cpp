/*
 * Tests the language support from the INI reader up to translated windows, menus and dialog
 * descriptions, and the GUI font. load_language_files fills a store shared by the whole program,
 * set_current_language picks the language, and the lookups fall back to English unless told not
 * to. apply_window_texts and apply_generic_texts then write the results into a dialog, first
 * offering them to any registered skin setters. Since this state is global, tests put back the
 * language, environment, working folder and setters they change.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/gui/gui-font.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-apply.h"
#include "client/gui/lang-ini.h"
#include "client/gui/lang-menu.h"
#include "client/gui/lang-store.h"
#include "client/gui/program-folder.h"
#include "tests/gui/support/test_dialogs.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-text.h"

namespace {

// Turns UTF-16 into UTF-8 so that the recorded setter calls can be compared as ordinary strings.
std::string kstd_wide(const std::u16string& text) { return kstd::wide_to_utf8(text); }

const std::string fixtures = ORX_SOURCE_DIR "/tests/fixtures/gui/lang";
const std::string russian = "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9";  // Русский

// The files are loaded once for all tests of this fixture; only the current language is reset
// after each one.
class Languages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { load_language_files(fixtures, {"Deutsch", "English"}, true); }
  void TearDown() override { set_current_language(""); }
};

TEST(IniFile, SectionsKeysAndValues) {
  orx::test::temp_folder folder;
  // The input mixes CR LF, lone CR and lone LF line ends, and includes headers with a missing or
  // reversed bracket.
  orx::test::write_binary_file(folder / "a.ini",
                               "top=1\r\n[one]\rk = v \n  [two]  \n x[three]y \nk=1\nk=2\n[four\n]five[\n"
                               "k=3\nnoequals\n=empty key\n");
  // Both maps read the same file. With false the first value of a repeated key stays, with true
  // the last one wins.
  lang_sections kept_first, replaced;
  ASSERT_TRUE(read_ini_file(folder / "a.ini", kept_first, false));
  ASSERT_TRUE(read_ini_file(folder / "a.ini", replaced, true));
  // Keys before the first header belong to the section with the empty name.
  EXPECT_EQ(kept_first[""]["top"], u"1");
  // The line " k = v " style of spacing is trimmed only at its ends, then split at "=", which
  // leaves the inner spaces on both parts.
  EXPECT_EQ(kept_first["one"]["k "], u" v");  // trimmed line, key and value as split
  EXPECT_TRUE(kept_first["two"].empty());
  // The header line was "x[three]y": text around the brackets does not matter. Of k=1, k=2 and k=3
  // this map keeps 1.
  EXPECT_EQ(kept_first["three"]["k"], u"1");
  EXPECT_EQ(replaced["three"]["k"], u"3");  // the broken section lines are ignored
  EXPECT_EQ(kept_first["three"][""], u"empty key");
  // Uses count because operator[] would create the section it is meant to find missing.
  EXPECT_EQ(kept_first.count("four"), 0u);
  EXPECT_FALSE(read_ini_file(folder / "missing.ini", kept_first, true));
}

TEST_F(Languages, LookupFallbackAndNoFallback) {
  ASSERT_TRUE(language_known("Deutsch"));
  ASSERT_TRUE(language_known(russian));  // from LangAll.ini
  EXPECT_FALSE(language_known("Klingon"));
  set_current_language("Deutsch");
  EXPECT_EQ(lang_text_w("HELLO", true), u"Gr\u00FC\u00DF Gott");
  EXPECT_EQ(lang_text("HELLO"), "Gr\xC3\xBC\xC3\x9F Gott");
  EXPECT_EQ(lang_text_w("EMPTY_HERE", true), u"from English");  // empty falls back
  EXPECT_EQ(lang_text_w("ONLY_ENGLISH", true), u"only english");
  // Asks Deutsch alone. The previous lookup found this key in English, so the empty result shows
  // that the fallback was switched off.
  EXPECT_EQ(lookup_lang_text("ONLY_ENGLISH", "Deutsch", true, true), u"");
  EXPECT_EQ(lang_text_w("TWO_LINES", true), u"first\r\nsecond");
  EXPECT_EQ(lang_text_w("HELLO", false), u"");  // no "generic_" key HELLO
  // An unknown key gives an empty string, not the key itself.
  EXPECT_EQ(lang_text_w("UNKNOWN", true), u"");
  EXPECT_EQ(lookup_lang_text("not", russian, false, true), u"in broken");
}

TEST_F(Languages, ReservedKeys) {
  EXPECT_EQ(lang_native_name("Deutsch"), u"Deutsch (Deutschland)");
  EXPECT_EQ(lang_native_name("Klingon"), u"");
  EXPECT_EQ(lang_font_factor("Deutsch"), 0);  // present, not a number
  EXPECT_EQ(lang_font_factor("English"), 100);
  EXPECT_EQ(lang_font_factor(russian), 150);
  EXPECT_EQ(lang_id("Deutsch"), 0x0807);
  EXPECT_EQ(lang_id(russian), 0x0419);
  EXPECT_EQ(lang_id("Klingon"), 0);

  setenv("LC_ALL", "de_DE.UTF-8", 1);  // user language 0x0407
  // The file's id is 0x0807 and the user's 0x0407, so whole ids are not compared. Both have
  // primary language 0x07 in their low ten bits and differ only in the region.
  EXPECT_TRUE(is_user_language("Deutsch"));
  EXPECT_FALSE(is_user_language("English"));
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_TRUE(is_user_language(russian));
  // The locale variable belongs to the whole process and would affect later tests.
  unsetenv("LC_ALL");
}

// Names match exactly, including case: "deutsch" is not found. A name without an entry is returned
// unchanged.
TEST(LanguageCode, Table) {
  struct row {
    const char* name;
    const char* code;
  } rows[] = {{"Albanian", "sq"}, {"Chinese", "zh-tw"}, {"\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87", "zh-cn"},
              {"Deutsch", "de"},  {"English", "en"},    {"Svenska", "sv"},
              {"deutsch", "deutsch"}, {"Klingon", "Klingon"}};
  for (const auto& r : rows) EXPECT_EQ(language_code(r.name), r.code) << r.name;
}

// Non-ASCII texts reach the controls whole: through the W functions.
TEST_F(Languages, WindowTextsInTwoLanguages) {
  // hello and ok are found through the text a control was created with, action through the control
  // id 1005.
  struct language_case {
    std::string language;
    std::u16string hello, ok, action;
  } cases[] = {{"Deutsch", u"Gr\u00FC\u00DF Gott", u"Jawohl", u"Aktion"},
               {russian, u"\u041F\u0440\u0438\u0432\u0435\u0442", u"OK", u"\u0414\u0435\u0439\u0441\u0442\u0432\u0438\u0435"}};
  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION, 0, 0, 0, 150, 80);
  t.set_title("TITLE");
  t.add_item(5, 5, 100, 12, 1005, WS_CHILD | WS_VISIBLE, "Static", "HELLO", 0);
  t.add_item(5, 20, 40, 14, IDOK, WS_CHILD | WS_VISIBLE, "Button", "OK", 0);
  // One block serves all dialogs below, so the template must stay alive and unreleased until the
  // last one is created.
  const DLGTEMPLATE* block = t.build();
  auto no_proc = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; };
  for (const auto& c : cases) {
    set_current_language(c.language);
    // A new dialog is needed for each language, since apply_window_texts uses the control's
    // present text as its key. Once "HELLO" has been translated, that key is gone from the window.
    HWND dialog = CreateDialogIndirectParamW(nullptr, block, nullptr, no_proc, 0);
    ASSERT_NE(dialog, nullptr);
    apply_window_texts(dialog);
    EXPECT_EQ(get_window_text_wide(GetDlgItem(dialog, 1005)), c.hello) << c.language;
    EXPECT_EQ(get_window_text_wide(GetDlgItem(dialog, IDOK)), c.ok);
    // By id: the same control again, in this language.
    apply_generic_texts(dialog);
    EXPECT_EQ(get_window_text_wide(GetDlgItem(dialog, 1005)), c.action);
    DestroyWindow(dialog);
  }
  // The same window in two languages, one after the other, by id.
  HWND dialog = CreateDialogIndirectParamW(nullptr, block, nullptr, no_proc, 0);
  for (const auto& c : cases) {
    set_current_language(c.language);
    // Lookup by id does not depend on the present text, so the same window can change language
    // repeatedly.
    apply_generic_texts(dialog);
    EXPECT_EQ(get_window_text_wide(GetDlgItem(dialog, 1005)), c.action);
  }
  set_current_language("Deutsch");
  // The caption still reads "TITLE", because the lookups by id left it alone, and can therefore
  // serve as a key now.
  apply_window_texts(dialog);
  EXPECT_EQ(get_window_text_wide(dialog), u"Fenster \u00E4\u00F6\u00FC");
  DestroyWindow(dialog);
}

// The skin packages claim their controls through the registered setters.
TEST_F(Languages, SkinnedControlsTakeTheirTextsThroughTheSeam) {
  // Declared before the setters because frame_caption captures it by reference; it gets its value
  // only after they are registered.
  HWND dialog = nullptr;
  std::vector<std::string> calls;
  skinned_text_setters setters;
  // Returning true claims the control and returning false declines it. This setter accepts only id
  // 1005 and also records the window's own text.
  setters.rich_view_text = [&](HWND w, const std::u16string& text) {
    if (GetDlgCtrlID(w) != 1005) return false;
    calls.push_back("rich " + get_window_text(w) + "=" + kstd_wide(text));
    return true;
  };
  setters.button_text = [&](HWND w, const std::u16string& text) {
    if (GetDlgCtrlID(w) != IDOK) return false;
    calls.push_back("button=" + kstd_wide(text));
    return true;
  };
  setters.button_tip = [&](HWND, const std::string& key) {
    calls.push_back("tip " + key);
    return true;
  };
  setters.frame_caption = [&](HWND w, const std::u16string& text) {
    if (w != dialog) return false;
    calls.push_back("caption=" + kstd_wide(text));
    return true;
  };
  register_skinned_text_setters(setters);

  CDialogTemplate t;
  t.set_header(WS_POPUP | WS_CAPTION, 0, 0, 0, 150, 80);
  t.set_title("TITLE");
  t.add_item(5, 5, 100, 12, 1005, WS_CHILD | WS_VISIBLE, "Static", "HELLO", 0);
  t.add_item(5, 20, 40, 14, IDOK, WS_CHILD | WS_VISIBLE, "Button", "OK", 0);
  dialog = CreateDialogIndirectParamW(nullptr, t.build(), nullptr,
                                      [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
  set_current_language("Deutsch");
  apply_window_texts(dialog);
  // The order is part of the check: child controls first, the tip directly after its button's
  // text, and the caption last.
  EXPECT_EQ(calls, (std::vector<std::string>{"rich HELLO=Gr\xC3\xBC\xC3\x9F Gott", "button=Jawohl", "tip TIP_OK",
                                             "caption=Fenster \xC3\xA4\xC3\xB6\xC3\xBC"}));
  EXPECT_EQ(get_window_text(GetDlgItem(dialog, 1005)), "HELLO");  // the view has it, not the window

  calls.clear();
  // A status other than gen_ready first shows the gen_ready text and then its own, so the view is
  // set twice.
  apply_status_texts(dialog, "con_ready");  // gen_ready, then con_ready
  EXPECT_EQ(calls, (std::vector<std::string>{"rich HELLO=Bereit zum Verbinden", "rich HELLO=Connecting"}));
  calls.clear();
  apply_status_texts(dialog, "gen_ready");  // once
  EXPECT_EQ(calls, (std::vector<std::string>{"rich HELLO=Bereit zum Verbinden"}));

  // The setters above capture this test's local variables by reference. Replacing them with ones
  // that decline everything keeps later tests from calling into dead variables.
  register_skinned_text_setters(skinned_text_setters{
      [](HWND, const std::u16string&) { return false; }, [](HWND, const std::u16string&) { return false; },
      [](HWND, const std::string&) { return false; }, [](HWND, const std::u16string&) { return false; }});
  DestroyWindow(dialog);
}

TEST_F(Languages, LanguageMenuEntries) {
  language_menu languages;
  languages.menu = CreatePopupMenu();
  // An unknown language adds nothing and gives -1. Otherwise the result is the entry's index, and
  // adding a language again returns its existing index, so the menu keeps two items.
  EXPECT_EQ(append_language_menu_item(languages, "Klingon"), -1);
  EXPECT_EQ(append_language_menu_item(languages, "Deutsch"), 0);
  EXPECT_EQ(append_language_menu_item(languages, russian), 1);
  EXPECT_EQ(append_language_menu_item(languages, "Deutsch"), 0);
  ASSERT_EQ(GetMenuItemCount(languages.menu), 2);
  // Command ids are 230 plus the index, so the second entry has 231.
  EXPECT_EQ(languages.entries[1].command_id, 231u);
  char16_t text[64] = {};
  GetMenuStringW(languages.menu, 230, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"Deutsch (Deutschland)");
  GetMenuStringW(languages.menu, 231, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"\u0420\u0443\u0441\u0441\u043A\u0438\u0439");
  DestroyMenu(languages.menu);
}

// "dialogs.ini" comes from the program's folder, whatever the current one is.
TEST_F(Languages, DialogDescriptionsFromTheProgramFolder) {
  std::string folder = program_folder();
  ASSERT_FALSE(folder.empty());
  orx::test::install_program_file("dialogs.ini");
  orx::test::temp_folder elsewhere;
  auto before = std::filesystem::current_path();
  // The working folder is now an empty one, so a lookup relative to it would find no file.
  std::filesystem::current_path(elsewhere.path());
  set_current_language("Deutsch");
  EXPECT_EQ(dialog_description("sod_dialog"), "<root>deutsch</root>");
  // The current language is Deutsch, yet the English description is returned because there is no
  // German one.
  EXPECT_EQ(dialog_description("only_en"), "<e/>");
  set_current_language("English");
  EXPECT_EQ(dialog_description("sod_dialog"), "<dialog result=\"<results></results>\"><data>line\r\ntwo</data></dialog>");
  EXPECT_EQ(dialog_description("missing"), "");
  // Restored before elsewhere is destroyed, so the process does not stand in a folder that is
  // being removed.
  std::filesystem::current_path(before);
}

TEST_F(Languages, NoFolderMeansTheProgramFolder) {
  orx::test::install_program_file("LangToolkitTest.ini");
  orx::test::temp_folder elsewhere;
  auto before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  // An empty folder name must lead to the program's folder and not to the working folder, which
  // was changed for this purpose.
  load_language_files("", {"ToolkitTest"}, true);
  std::filesystem::current_path(before);
  EXPECT_EQ(lang_native_name("ToolkitTest"), u"Test language");
}

TEST(GuiFont, DefaultAndScaledSizesShareOneRoundingRule) {
  ASSERT_NE(gui_font(), nullptr);
  // Both calls return the same handle. The font is shared, so a caller must not delete it.
  EXPECT_EQ(gui_font(), gui_font());
  // Points become whole pixels and then points again. At 96 dpi, 8 points are 10.67 pixels;
  // rounded to 11 they come back as 8.25, which is 8. At 150 percent 12 points are exactly 16
  // pixels.
  EXPECT_EQ(gui_font_point_size(gui_font_height(100)), 8);
  EXPECT_EQ(gui_font_point_size(gui_font_height(150)), 12);
  LOGFONTW font{};
  ASSERT_NE(GetObjectW(gui_font(), sizeof font, &font), 0);
  EXPECT_EQ(font.lfHeight, gui_font_height(100));
  EXPECT_EQ(std::u16string(font.lfFaceName), u"MS Shell Dlg");
}

TEST(GuiFont, EnumerationKeepsTheFirstSuitableFace) {
  ENUMLOGFONTEXW record{};
  TEXTMETRICW metrics{};
  LOGFONTW chosen{};
  // Returns a pointer into the one shared record, valid until the next call. The cast works
  // because the LOGFONTW is the record's first member, and clearing the record first keeps the
  // copied names terminated.
  auto face = [&](const std::u16string& name, BYTE charset) {
    record = ENUMLOGFONTEXW{};
    std::copy(name.begin(), name.end(), record.elfLogFont.lfFaceName);
    std::copy(name.begin(), name.end(), record.elfFullName);
    record.elfLogFont.lfCharSet = charset;
    return reinterpret_cast<const LOGFONTW*>(&record);
  };
  auto target = reinterpret_cast<LPARAM>(&chosen);
  // A return of 1 asks for the next font and 0 stops the enumeration. Raster fonts, vertical faces
  // starting with "@" and symbol fonts are passed over.
  EXPECT_EQ(font_enum_proc(face(u"Raster", ANSI_CHARSET), &metrics, RASTER_FONTTYPE, target), 1);
  EXPECT_EQ(font_enum_proc(face(u"@Vertical", ANSI_CHARSET), &metrics, TRUETYPE_FONTTYPE, target), 1);
  EXPECT_EQ(font_enum_proc(face(u"Symbols", SYMBOL_CHARSET), &metrics, TRUETYPE_FONTTYPE, target), 1);
  // The rejected fonts must have left the target untouched.
  EXPECT_EQ(chosen.lfFaceName[0], 0);
  EXPECT_EQ(font_enum_proc(face(u"Liberation Sans", RUSSIAN_CHARSET), &metrics, TRUETYPE_FONTTYPE, target), 0);
  EXPECT_EQ(std::u16string(chosen.lfFaceName), u"Liberation Sans");
  EXPECT_EQ(chosen.lfCharSet, RUSSIAN_CHARSET);

  // Through the layer's enumeration of the installed fonts.
  LOGFONTW wanted{};
  // DEFAULT_CHARSET with an empty face name enumerates the fonts of every character set. At least
  // one suitable font must be installed.
  wanted.lfCharSet = DEFAULT_CHARSET;
  LOGFONTW found{};
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, font_enum_proc, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  EXPECT_NE(found.lfFaceName[0], 0);
}

}  // namespace
