// The GUI command words that work on the main window (menus, docks,
// buttons, skins, status), on a main dialog made from its template, with
// the test plugins in the session; what a user sees is read through the
// automation interface.
#include "client/app/plugin_windows.h"
#include "client/gui/dialog-skin-hook.h"
#include "client/gui/gui-text.h"
#include "client/gui/lang-store.h"
#include "client/gui/rich-view.h"
#include "client/gui/skin-button.h"
#include "client/gui/skin-frame.h"
#include "platform/user/automation.h"
#include "tests/plugins/support/main_dialog_fixture.h"
#include "vora-rpt/core/vora-packetize.h"

#include <gmock/gmock.h>

#include <functional>
#include <sstream>
#include <thread>

namespace orx::test {
namespace {

using platform::user::automation::answer;
using ::testing::Contains;
using ::testing::HasSubstr;

// The handle as a decimal integer, the form in which the automation requests below name a window.
std::string number(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

// Filled member by member from a packet, so the order of these fields is free. The wire order is
// the one in the packet_pop call.
struct dock_place {
  int32_t height, width, y, x, dock, main;
};

// The "bottom-dock" packets a test plugin recorded, in order.
std::vector<dock_place> dock_places(const std::vector<std::string>& lines) {
  // Each recorded line holds a packet as hex text after the prefix, two digits to a byte.
  std::vector<dock_place> places;
  const std::string prefix = "packet bottom-dock ";
  for (const std::string& line : lines) {
    // A match at position 0 only, so a line that merely contains the prefix further on is passed
    // over.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string bytes;
    // The bound i + 1 < size needs a full pair of digits, so a lone last digit is left out instead
    // of being read as a byte.
    for (size_t i = prefix.size(); i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    // The tag is popped first because it leads the packet; leaving it out would shift every number
    // after it.
    std::string tag;
    dock_place place{};
    // The packet carries main window, dock, x, y, width and height in this order, which differs
    // from the order of the struct. Swapping two arguments here would still compile, as all of
    // them are int32_t.
    vora::packet_pop(bytes, tag, place.main, place.dock, place.x, place.y, place.width, place.height);
    places.push_back(place);
  }
  return places;
}

// An answer such as "OK\nEND\n" becomes the two lines "OK" and "END". An empty answer gives an
// empty vector, so callers check the size before they index.
std::vector<std::string> answer_lines(const std::string& request) {
  std::istringstream in(answer(request));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RECT automation_rect(HWND window) {
  std::vector<std::string> lines = answer_lines("rect " + number(window));
  RECT r{};
  // The numbers stand on the second line, after the status line. With a shorter answer the
  // rectangle stays all zero.
  if (lines.size() >= 2) std::istringstream(lines[1]) >> r.left >> r.top >> r.right >> r.bottom;
  return r;
}

class PluginWindows : public main_dialog_fixture {};

// Ids are handed out from 2000 up: three make 2000 to 2002, the next two 2003 and 2004. Asking for
// 0 returns the next free id, 2005, and reserves nothing, which is why the last successful request
// starts at 2005 again.
TEST_F(PluginWindows, CommandIdsAreReservedInOrderAndStayBelowTheLimit) {
  EXPECT_EQ(run("good", "allocate-command", arguments_of(int32_t{3})), 2000);
  EXPECT_EQ(run("threaded", "allocate-command", arguments_of(int32_t{2})), 2003);
  EXPECT_EQ(run("good", "allocate-command", arguments_of(int32_t{0})), 2005);
  EXPECT_EQ(dialog->plugin_commands.at(2002), "good");
  EXPECT_EQ(dialog->plugin_commands.at(2004), "threaded");
  // Added to 2005 this count would overflow a signed 32-bit integer, so it has to be refused, with
  // 0, before any such sum is trusted.
  EXPECT_EQ(run("good", "allocate-command", arguments_of(int32_t{0x7FFFFFFF})), 0);
  // 0xFFFF - 2005 is 63530, and one more than that is refused whole. The next request for exactly
  // 63530 takes 2005 to 65534, so the highest id is 0xFFFE.
  EXPECT_EQ(run("good", "allocate-command", arguments_of(int32_t{0xFFFF - 2005 + 1})), 0);
  EXPECT_EQ(run("good", "allocate-command", arguments_of(int32_t{0xFFFF - 2005})), 2005);
  EXPECT_EQ(dialog->plugin_commands.rbegin()->first, 0xFFFEu);
  // A menu item needs an id of its own. With the range used up none is left, and the word reports
  // -1.
  EXPECT_EQ(run("good", "append-menu", arguments_of(std::string("more"), std::string("SETTINGS"))), -1);
  EXPECT_EQ(run("good", "allocate-command", arguments_of()), 0);  // missing argument
}

TEST_F(PluginWindows, MenusThroughTheAutomationInterface) {
  // The popup that the path "SETTINGS" names; the counts below are taken relative to what it held
  // before.
  HMENU main_popup = dialog->main_menu->menu;
  const int items_before = GetMenuItemCount(main_popup);
  const int a = run("good", "append-menu", arguments_of(std::string("Item A"), std::string("SETTINGS")));
  const int b = run("good", "append-menu", arguments_of(std::string("Item B"), std::string("SETTINGS")));
  EXPECT_EQ(GetMenuItemCount(main_popup), items_before + 3) << "one separator, then both items";
  EXPECT_EQ(dialog->plugin_commands.at(static_cast<UINT>(a)), "good");
  // The path goes one level below an existing menu, so a popup "Plug" is made inside it to hold
  // the item.
  const int y = run("good", "append-menu", arguments_of(std::string("Y"), std::string("SETTINGS/Plug")));
  // An empty text is refused with -1 and leaves no item behind: "Tools/Sub" holds just X and X2
  // further down.
  EXPECT_EQ(run("good", "append-menu", arguments_of(std::string(""), std::string("Tools/Sub"))), -1);
  const int x = run("good", "append-menu", arguments_of(std::string("X"), std::string("Tools/Sub")));
  run("good", "append-menu", arguments_of(std::string("X2"), std::string("Tools/Sub")));
  EXPECT_EQ(GetMenuItemCount(dialog->plugin_menus.at("Tools")), 1) << "the sub popup is made once";
  EXPECT_EQ(GetMenuItemCount(dialog->plugin_menus.at("Tools/Sub")), 2);
  EXPECT_GT(x, y);

  // Item A is found by its id and gets both flags, so its row must later read enabled 0, checked
  // 1.
  run("good", "update-menu-id", arguments_of(uint32_t{MF_GRAYED | MF_CHECKED}, static_cast<uint32_t>(a),
                                             std::string("SETTINGS")));
  // The same change with the item found by its text. MF_GRAYED is not among the flags, so Item B
  // stays enabled.
  run("good", "update-menu-itm", arguments_of(uint32_t{MF_CHECKED}, std::string("Item B"), std::string("SETTINGS")));
  // No menu has this path. Had the word reached Item A all the same, MF_GRAYED alone would have
  // cleared its check mark, and the row comparison below would show it.
  run("good", "update-menu-id", arguments_of(uint32_t{MF_GRAYED}, static_cast<uint32_t>(a), std::string("unknown")));

  // What the user sees when the menu opens.
  std::vector<std::string> listed;
  // TrackPopupMenu blocks this thread until the menu closes, so another thread has to read the
  // menu and choose from it. It writes the list that this thread reads only after the join.
  std::thread driver([&] {
    for (int i = 0; i < 2000; ++i) {
      listed = answer_lines("menu");
      // Until the menu is up the first line is not "OK", so the thread asks again every 5 ms, at
      // most 2000 times.
      if (!listed.empty() && listed[0] == "OK") break;
      Sleep(5);
    }
    // Sent even when the polling ran out. Choosing the item is what ends the blocking call on the
    // other thread.
    answer("choose " + std::to_string(b));
  });
  // With TPM_RETURNCMD the chosen id is the return value and no WM_COMMAND is sent to the dialog.
  const int chosen = TrackPopupMenu(main_popup, TPM_RETURNCMD, 10, 10, 0, dialog->window, nullptr);
  driver.join();
  EXPECT_EQ(chosen, b);
  auto row_of = [&](const std::string& text) {
    // The tabs on both sides make the text match a whole field, so "Y" cannot be found inside a
    // longer text. A missing row gives an empty string and fails the comparison.
    for (const std::string& line : listed)
      if (line.find("\t" + text + "\t") != std::string::npos) return line;
    return std::string();
  };
  // id, text, kind, enabled, checked, depth
  EXPECT_EQ(row_of("Item A"), std::to_string(a) + "\tItem A\titem\t0\t1\t0");
  EXPECT_EQ(row_of("Item B"), std::to_string(b) + "\tItem B\titem\t1\t1\t0");
  EXPECT_THAT(row_of("Plug"), HasSubstr("popup"));
  // Depth 1, since Y sits in the popup "Plug" and not directly in the opened menu.
  EXPECT_EQ(row_of("Y"), std::to_string(y) + "\tY\titem\t1\t0\t1");

  // Removing a popup takes it from its parents only; its sub-paths stay.
  const int with_plug = GetMenuItemCount(main_popup);
  run("good", "remove-menu", arguments_of(std::string("SETTINGS/Plug")));
  EXPECT_EQ(GetMenuItemCount(main_popup), with_plug - 1);
  EXPECT_FALSE(dialog->plugin_menus.count("SETTINGS/Plug"));
  run("good", "remove-menu", arguments_of(std::string("Tools")));
  EXPECT_TRUE(dialog->plugin_menus.count("Tools/Sub"));
}

TEST_F(PluginWindows, DocksAreStackedByOwnerOnceEachAndGoneOnesDropped) {
  HWND area = dialog->controls.dock_area;
  ASSERT_NE(area, nullptr);
  // Measured before any dock exists. Left, top and width are the base for every expected place
  // below, and the top must not move when the area grows.
  const RECT before = automation_rect(area);
  HWND good_1 = popup_window(), good_2 = popup_window(), threaded_dock = popup_window(), gone = popup_window();
  // MapDialogRect scales top and bottom by the dialog font's vertical unit, so the dialog units go
  // into those two members and come back as pixels.
  auto pixels = [&](int dialog_units) {
    RECT r{0, dialog_units, 0, dialog_units};
    MapDialogRect(dialog->window, &r);
    return static_cast<int32_t>(r.top);
  };
  run("good", "allocate-bottom-dock", arguments_of(int32_t{10}, handle_value(good_1)));
  run("good", "allocate-bottom-dock", arguments_of(int32_t{20}, handle_value(good_2)));
  run("threaded", "allocate-bottom-dock", arguments_of(int32_t{30}, handle_value(threaded_dock)));
  // This owner is not in the session. Its window is shown first, so that being hidden afterwards
  // can only come from the layout.
  run("nobody", "allocate-bottom-dock", arguments_of(int32_t{40}, handle_value(gone)));
  ShowWindow(gone, SW_SHOW);
  // Drops what was recorded so far, so that lines() holds the packets of the one layout that
  // follows.
  std::filesystem::remove(record);
  dialog->layout_bottom_dock();

  // good sorts before threaded, so threaded's dock comes first.
  RECT area_rect = before;
  // The rectangle is in screen coordinates, while the packets give places relative to the dialog.
  // The 2 counts points: the corners of the rectangle.
  MapWindowPoints(nullptr, dialog->window, reinterpret_cast<POINT*>(&area_rect), 2);
  const int32_t top = area_rect.top, width = area_rect.right - area_rect.left;
  std::vector<dock_place> places = dock_places(lines());
  ASSERT_EQ(places.size(), 3u) << "each dock once, the two of one owner too";
  EXPECT_EQ(places[0].dock, handle_value(threaded_dock));
  // A dock starts 2 pixels into its slot, and a slot is the dock's height plus 5. If 30 units were
  // 60 pixels and 10 units 20, the three would start at top + 2, top + 67 and top + 92.
  EXPECT_EQ(places[0].y, top + 2);
  EXPECT_EQ(places[0].height, pixels(30));
  EXPECT_EQ(places[1].dock, handle_value(good_1));
  EXPECT_EQ(places[1].y, top + pixels(30) + 5 + 2);
  EXPECT_EQ(places[2].dock, handle_value(good_2));
  EXPECT_EQ(places[2].y, top + pixels(30) + pixels(10) + 10 + 2);
  for (const dock_place& place : places) {
    EXPECT_EQ(place.width, width);
    EXPECT_EQ(place.x, area_rect.left);
    EXPECT_EQ(place.main, handle_value(dialog->window));
  }
  // The dock of a plugin not in the session is hidden and takes no room.
  EXPECT_FALSE(IsWindowVisible(gone));
  const RECT after = automation_rect(area);
  EXPECT_EQ(after.top, before.top);
  // Three slots add 3 x 5 = 15 pixels to the heights; the 40 units of the missing owner are not in
  // the sum.
  EXPECT_EQ(after.bottom - after.top, pixels(30) + pixels(10) + pixels(20) + 15);

  // A dock window that went is dropped at the next layout.
  DestroyWindow(good_2);
  std::filesystem::remove(record);
  dialog->layout_bottom_dock();
  EXPECT_EQ(dock_places(lines()).size(), 2u);
  // The map is keyed by window handle, so the old value can still be looked up after the window is
  // destroyed.
  EXPECT_FALSE(dialog->bottom_docks.count(good_2));
  EXPECT_EQ(automation_rect(area).bottom - automation_rect(area).top, pixels(30) + pixels(10) + 10);
  // good_2 was destroyed above and is left out here.
  for (HWND window : {good_1, threaded_dock, gone}) DestroyWindow(window);
}

TEST_F(PluginWindows, ButtonsThroughTheAutomationInterface) {
  HWND audio = GetDlgItem(dialog->window, main_ids::audio_button);
  ShowWindow(dialog->window, SW_SHOW);
  // Finds the row that begins with the button's id and looks for two neighbouring fields that are
  // both 1. A button without a row counts as not visible.
  auto visible = [&] {
    for (const std::string& line : answer_lines("children " + number(dialog->window)))
      if (line.rfind(std::to_string(main_ids::audio_button) + "\t", 0) == 0) return line.find("\t1\t1\t") != std::string::npos;
    return false;
  };
  const uint32_t shown = 0x10000000;
  // The first number holds the new bits and the second the mask of bits to change: shown with mask
  // shown sets the bit, 0 with mask shown clears it.
  run("good", "update-gui-itm", arguments_of(shown, shown, std::string("IDC_AUDIO")));
  EXPECT_TRUE(visible());
  run("good", "update-gui-itm", arguments_of(uint32_t{0}, uint32_t{0}, std::string("IDC_AUDIO")));
  EXPECT_TRUE(visible()) << "mask 0 changes nothing";
  run("good", "update-gui-itm", arguments_of(uint32_t{0}, shown, std::string("IDC_AUDIO")));
  EXPECT_FALSE(visible());
  run("good", "update-gui-itm", arguments_of(shown, shown, std::string("IDC_AUDIO")));

  // A skinned button tells its parent of a right click.
  run("good", "skin-button", arguments_of(std::string("navig"), handle_value(audio)));
  ASSERT_NE(skin_button::find(audio), nullptr);
  run("good", "skin-button-tip", arguments_of(std::string("TIP_X"), handle_value(audio)));
  EXPECT_EQ(skin_button::find(audio)->tip_key(), "TIP_X");
  // Setting an image carries a tip key too, and it replaces the TIP_X set just before.
  run("good", "skin-button-image", arguments_of(std::string("TIP_Y"), int32_t{0}, int32_t{105}, handle_value(audio)));
  EXPECT_EQ(skin_button::find(audio)->tip_key(), "TIP_Y");
  EXPECT_EQ(answer("rightclick " + number(audio)), "OK\nEND\n");
  MSG message{};
  bool noticed = false;
  // The notice comes through the message queue, so this thread has to pump it: up to 200 rounds
  // with 5 ms between them.
  for (int i = 0; i < 200 && !noticed; ++i) {
    // Each round empties the queue, even after the notice was seen, so older messages do not reach
    // the BM_SETIMAGE checks below.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.hwnd == dialog->window && message.message == msg_right_click) noticed = true;
      DispatchMessageW(&message);
    }
    if (!noticed) Sleep(5);
  }
  EXPECT_TRUE(noticed);

  // "plugin-active" posts the image to the caller's own button only.
  run("threaded", "plugin-active", arguments_of(true));
  // The words that dressed this button came from "good", so a call by "threaded" must leave no
  // message for it.
  EXPECT_FALSE(PeekMessageW(&message, audio, BM_SETIMAGE, BM_SETIMAGE, PM_REMOVE));
  run("good", "plugin-active", arguments_of(false));
  ASSERT_TRUE(PeekMessageW(&message, audio, BM_SETIMAGE, BM_SETIMAGE, PM_REMOVE));
  EXPECT_EQ(message.lParam, 0);
}

TEST_F(PluginWindows, EveryOtherWordOfTheTable) {
  HWND popup = popup_window();
  // The label's text is itself a language key, which lets "skin-language" replace it with the text
  // of that key.
  HWND label = CreateWindowExW(0, u"Static", u"PLUGIN_DISABLED", WS_CHILD | WS_VISIBLE, 0, 0, 20, 10, popup, nullptr, nullptr,
                               nullptr);
  MSG message{};
  // One word with its arguments, the expected result, and a check that is run straight after it.
  struct word_case {
    const char* word;
    std::string arguments;
    int result;
    std::function<bool()> took_effect;
  };
  // The cases share one dialog, popup and label, so their order matters. "language-data" has to
  // load the texts before "skin-language" shows them, and "skin-static" gives the label the view
  // that the transforms are then set on. The popup was never given to "skin-static" and gets 0, as
  // does a transform of three numbers where six are accepted. The message checks remove what they
  // find, so the next case starts without it.
  const word_case cases[] = {
      {"start-dock", arguments_of(std::string("video")), 0,
       [&] { return PeekMessageW(&message, dialog->window, WM_COMMAND, WM_COMMAND, PM_REMOVE) && message.wParam == 1086; }},
      {"start-dock", arguments_of(std::string("audio")), 0,
       [&] { return !PeekMessageW(&message, dialog->window, WM_COMMAND, WM_COMMAND, PM_REMOVE); }},
      {"end-dock", arguments_of(std::string("video")), 0,
       [&] { return PeekMessageW(&message, dialog->window, WM_COMMAND, WM_COMMAND, PM_REMOVE) && message.wParam == 1085; }},
      {"gui-update-status", arguments_of(int32_t{0x100}, int32_t{0xF00}), 0,
       [&] { return dialog->status_bits == 0x100 && dialog->layout_changed == 1; }},
      {"set-priority", arguments_of(int32_t{1}), 0, [] { return true; }},  // no session channel: nothing
      {"language-data", arguments_of(std::vector<std::string>{}, true, shipped_data_folder), 0,
       [] { return lang_text("PLUGIN_DISABLED") != ""; }},
      {"skin-data", arguments_of(false, folder.path().string(), std::string("none.txt")), 0, [] { return true; }},
      {"skin-thread", arguments_of(), 0, [] { return find_dialog_skin_hook(GetCurrentThreadId()) != nullptr; }},
      {"skin-thread", arguments_of(false, static_cast<uint32_t>(GetCurrentThreadId())), 0,
       [] { return find_dialog_skin_hook(GetCurrentThreadId()) == nullptr; }},
      {"skin-window", arguments_of(std::string(""), handle_value(popup)), 0,
       [&] { return skin_frame::find(popup) != nullptr; }},
      {"skin-language", arguments_of(handle_value(popup)), 0,
       [&] { return get_window_text(label) == lang_text("PLUGIN_DISABLED") && get_window_text(label) != "PLUGIN_DISABLED"; }},
      {"skin-repaint", arguments_of(handle_value(popup)), 0, [] { return true; }},
      {"skin-enable", arguments_of(false), 0, [] { return !skinning_enabled(); }},
      {"skin-enable", arguments_of(), 0, [] { return skinning_enabled(); }},
      {"skin-static", arguments_of(false, handle_value(label)), 0,
       [&] { return rich_view::find(label) != nullptr && !rich_view::find(label)->opaque; }},
      {"skin-set-xform", arguments_of(std::string("1 0.5 0 1 0 0"), handle_value(label)), 1, [] { return true; }},
      {"skin-set-xform", arguments_of(std::string("none"), handle_value(label)), 1, [] { return true; }},
      {"skin-set-xform", arguments_of(std::string("1 2 3"), handle_value(label)), 0, [] { return true; }},
      {"skin-set-xform", arguments_of(std::string("none"), handle_value(popup)), 0, [] { return true; }},
      {"rgn-window", arguments_of(int32_t{9999}, handle_value(popup)), 0, [] { return true; }},
      {"no-such-word", arguments_of(int32_t{1}), 0, [] { return true; }},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.word);
    // Cleared for each case, so that the status case counts its own layout change and none from
    // the words before it.
    dialog->layout_changed = 0;
    EXPECT_EQ(run("good", c.word, c.arguments), c.result);
    EXPECT_TRUE(c.took_effect());
  }
  // The same status again changes nothing.
  dialog->layout_changed = 0;
  // Under the mask 0xF00 the status is already 0x100, so no bit differs and no new layout is asked
  // for.
  run("good", "gui-update-status", arguments_of(int32_t{0x100}, int32_t{0xF00}));
  EXPECT_EQ(dialog->layout_changed, 0);
  // The label is a child of the popup and is destroyed along with it.
  DestroyWindow(popup);
}

}  // namespace
}  // namespace orx::test
