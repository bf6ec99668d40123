// The download window's list menu as a user reaches it: a right click on a
// row through the automation interface, the menu read and chosen there.
#include "client/app/app_resources.h"
#include "client/plugins/plugin-manager.h"
#include "tests/plugins/support/plugin_fixture.h"
#include "tests/support/automation_rows.h"

#include <commctrl.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orx::test {
namespace {

namespace dw = plugins::download_window;

class DownloadMenu : public plugin_fixture {
 protected:
  void SetUp() override {
    plugin_fixture::SetUp();
    register_app_resources();
    manager = std::make_unique<plugins::plugin_manager>(*host);
    for (auto header : std::vector<std::map<std::string, std::string>>{
             {{"name", "desktop"}, {"version", "2.1"}, {"size", "1234"}, {"auto_start", "true"}},
             {{"name", "files"}, {"version", "1.0"}, {"size", "99"}, {"auto_dl", "true"}},
             {{"name", "audio"}, {"version", "0.9"}, {"size", "5"}}}) {
      host->plugin_list().push_back(plugins::plugin_module::from_server_entry(header));
      host->plugin_list().back().set_state(plugins::state_listed);
    }
    manager->fill_list();
    SendMessageA(manager->window(), WM_COMMAND, dw::toggle_list, 0);  // the list is hidden at first
    ShowWindow(manager->window(), SW_SHOW);
  }
  void TearDown() override {
    manager.reset();
    plugin_fixture::TearDown();
  }

  HWND list() const { return GetDlgItem(manager->window(), dw::list_id); }
  // A point of the row (or beyond the last one) in screen coordinates, each
  // one further right than the last, so that two clicks never make a double click.
  POINT screen_point_of_row(int row) {
    RECT first{};
    first.left = LVIR_BOUNDS;
    SendMessageA(list(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const int height = first.bottom - first.top;
    POINT point{first.left + 10 + 30 * clicks_++ % 280, first.top + height * row + height / 2};
    MapWindowPoints(list(), nullptr, &point, 1);
    return point;
  }
  std::string state_column(int row) const { return answer_rows("rows " + window_number(list())).at(row).at(3); }
  int selected_row() const {
    return static_cast<int>(SendMessageA(list(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }

  // Right-clicks the point and serves this thread (the menu runs in it)
  // while another thread, as the user, reads an open menu and chooses `id`.
  // True when the menu opened; its rows go to `shown`.
  bool right_click_and_choose(POINT point, UINT id, std::vector<std::vector<std::string>>& shown) {
    std::atomic<bool> stop{false}, done{false}, opened{false};
    std::thread user([&] {
      for (int i = 0; i < 4000 && !stop; ++i) {
        auto rows = answer_rows("menu");
        if (!rows.empty()) {
          shown = rows;
          opened = true;
          automation_ok("choose " + std::to_string(id));
          break;
        }
        Sleep(2);
      }
      done = true;
    });
    const int selected_before = selected_row();
    EXPECT_TRUE(automation_ok("rightclick " + std::to_string(point.x) + " " + std::to_string(point.y)));
    // The click is handled once the selection follows it (or the menu was served).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto handled = [&] { return opened ? done.load() : selected_row() != selected_before; };
    while (!handled() && std::chrono::steady_clock::now() < end) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(2);
    }
    stop = true;
    user.join();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);  // the chosen command
    return opened;
  }

  std::unique_ptr<plugins::plugin_manager> manager;
  int clicks_ = 0;
};

TEST_F(DownloadMenu, ARightClickedRowShowsTheMenuAndUseServerSettingsRestoresItsRow) {
  ASSERT_TRUE(IsWindowVisible(list()));
  ASSERT_EQ(state_column(1), "Download");
  // Whatever the row shows now, the server's choices are what it comes back to.
  for (size_t row : {0, 1}) host->plugin_list()[row].set_value("dest_state", "Later");
  ASSERT_EQ(state_column(1), "Later");

  std::vector<std::vector<std::string>> shown;
  for (UINT id : {dw::menu_download, dw::menu_auto_load}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(right_click_and_choose(screen_point_of_row(1), id, shown));
    EXPECT_EQ(selected_row(), 1) << "the clicked row is selected";
    EXPECT_EQ(state_column(1), "Later") << "these entries do nothing";
    EXPECT_EQ(host->plugin_list()[1].state(), plugins::state_listed);
  }
  // id, text, kind, enabled, checked, depth
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"100", "Download Plugin", "item", "1", "0", "0"},
                                                           {"101", "Auto Load Plugin", "item", "1", "0", "0"},
                                                           {"102", "Use Server Settings", "item", "1", "0", "0"}}));

  ASSERT_TRUE(right_click_and_choose(screen_point_of_row(1), dw::menu_server_settings, shown));
  EXPECT_EQ(state_column(1), "Download");
  EXPECT_EQ(state_column(0), "Later") << "only the selected row";
  EXPECT_EQ(host->plugin_list()[1].state(), plugins::state_listed);

  // A right click beside the rows selects nothing and opens no menu.
  EXPECT_FALSE(right_click_and_choose(screen_point_of_row(5), dw::menu_download, shown));
  EXPECT_EQ(selected_row(), -1);
}

}  // namespace
}  // namespace orx::test
