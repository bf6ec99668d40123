// The main dialog's languages: the Language menu from the configured list,
// the start language by the user's locale, the switch and the GUI font.
#include <gtest/gtest.h>
#include <windows.h>

#include "client/gui/gui-font.h"
#include "client/gui/lang-store.h"
#include "client/gui/program-folder.h"
#include "tests/app/support/look_dialog.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using orx::test::make_look_dialog;

// The shipped language files in the program's folder, where the main
// dialog reads them; every test installs the same content, replaced at once.
void install_shipped_language(const std::string& name) {
  std::string target = path_in_folder(program_folder(), name);
  // The process id keeps test processes that run side by side from copying into the same
  // temporary. A copy straight to the target could be read half-written by another process, while
  // the rename swaps in the complete file.
  std::string temporary = target + "." + std::to_string(GetCurrentProcessId());
  std::filesystem::copy_file(orx::test::shipped_data_folder + "/" + name, temporary,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(temporary, target);
}

class MainDialogLanguages : public ::testing::Test {
 protected:
  void SetUp() override {
    install_shipped_language("LangEnglish.ini");
    install_shipped_language("LangDeutsch.ini");
    const char* old = std::getenv("LC_ALL");
    // The text is copied because a later setenv may invalidate the pointer from getenv. An unset
    // and an empty LC_ALL both end up as "" here, and TearDown unsets the variable for either.
    old_locale_ = old ? old : "";
    dialog_ = make_look_dialog(true);
    dialog_->languages.menu = CreatePopupMenu();
  }
  void TearDown() override {
    if (old_locale_.empty())
      unsetenv("LC_ALL");
    else
      setenv("LC_ALL", old_locale_.c_str(), 1);
    // The popup menu was created by SetUp and is not attached to the window, so destroying the
    // window would not free it.
    DestroyMenu(dialog_->languages.menu);
    DestroyWindow(dialog_->window);
    // The current language outlives the dialog, so it is put back for the tests that follow in the
    // same process.
    set_current_language("English");
  }
  int menu_items() const { return GetMenuItemCount(dialog_->languages.menu); }

  std::string old_locale_;
  std::unique_ptr<CORXDialog> dialog_;
};

// A separator takes a menu position but neither an entry nor a command id: Deutsch gets 230 and
// English 231, with the separator at position 1 between them. de_AT selects Deutsch by its
// language part, so the returned entry index is 0.
TEST_F(MainDialogLanguages, ListGivesIdsFrom230WithSeparatorsAndTheUsersLanguage) {
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  EXPECT_EQ(dialog_->load_languages({"Deutsch", "-", "English"}), 0);
  ASSERT_EQ(dialog_->languages.entries.size(), 2u);
  EXPECT_EQ(dialog_->languages.entries[0].command_id, 230u);
  EXPECT_EQ(dialog_->languages.entries[1].command_id, 231u);
  EXPECT_EQ(menu_items(), 3);  // Deutsch, separator, English
  EXPECT_EQ(GetMenuState(dialog_->languages.menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
}

// Klingon has no language file and the second Deutsch is a repeat, so neither adds an entry or a
// menu item. English therefore becomes entry 1 with id 231, and 1 is returned because fr_FR
// matches no listed language.
TEST_F(MainDialogLanguages, AnyoneElseStartsInEnglishAndUnknownNamesGetNoPosition) {
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  EXPECT_EQ(dialog_->load_languages({"Klingon", "Deutsch", "Deutsch", "English"}), 1);
  ASSERT_EQ(dialog_->languages.entries.size(), 2u);
  EXPECT_EQ(dialog_->languages.entries[0].name, "Deutsch");
  EXPECT_EQ(dialog_->languages.entries[1].command_id, 231u);  // moved up past the missing file
  EXPECT_EQ(menu_items(), 2);
}

TEST_F(MainDialogLanguages, TheLastOfTwoMatchingLanguagesWinsAndAnEmptyListGivesZero) {
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  EXPECT_EQ(dialog_->load_languages({}), 0);
  EXPECT_EQ(dialog_->load_languages({"English", "Deutsch"}), 0);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // English and Deutsch keep indexes 0 and 1 from the call before, so the German locale yields 1
  // although Deutsch comes first in this list.
  EXPECT_EQ(dialog_->load_languages({"Deutsch", "English"}), 1);  // already listed: first positions stay
  EXPECT_EQ(dialog_->languages.entries.size(), 2u);
}

TEST_F(MainDialogLanguages, ChangeLanguageSwitchesTextsMenuChecksAndIgnoresBadIds) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  dialog_->load_languages({"English", "Deutsch"});
  dialog_->change_language(231);
  EXPECT_EQ(current_language(), "Deutsch");
  EXPECT_EQ(dialog_->language_index, 1);
  EXPECT_EQ(GetMenuState(dialog_->languages.menu, 231, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_EQ(GetMenuState(dialog_->languages.menu, 230, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(LANGIDFROMLCID(GetThreadLocale()), 0x407);
  // With two entries the valid ids are 230 and 231, so these are the nearest ids outside on either
  // side. The streamed id tells which round failed.
  for (UINT bad : {229u, 232u}) {
    dialog_->change_language(bad);
    EXPECT_EQ(current_language(), "Deutsch") << bad;
  }
  dialog_->change_language(230);
  EXPECT_EQ(current_language(), "English");
}

TEST_F(MainDialogLanguages, FontFactorScalesTheGuiFont) {
  dialog_->select_font(150);
  LOGFONTW font{};
  GetObjectW(gui_font(), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, gui_font_height(150));
  // The factor is a percentage of an 8 point font: 8 * 150 / 100 = 12.
  EXPECT_EQ(gui_font_point_size(font.lfHeight), 12);
  dialog_->select_font(100);
  GetObjectW(gui_font(), sizeof font, &font);
  EXPECT_EQ(gui_font_point_size(font.lfHeight), 8);
}

}  // namespace
