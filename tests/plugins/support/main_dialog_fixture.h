// A main dialog made from its template, with the good and threaded test
// plugins loaded and started in its plugin host (an old peer, so no
// negotiation), for the GUI command words that work on the main window.
#pragma once

#include "client/app/main_dialog.h"
#include "client/app/plugin_windows.h"
#include "tests/app/support/look_dialog.h"
#include "tests/plugins/support/plugin_fixture.h"
#include "vora-rpt/core/vora-packetize.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orx::test {

// The arguments in push order (the reverse of the order the host pops them).
template <class... Ts>
std::string arguments_of(const Ts&... values) {
  std::string packet;
  if constexpr (sizeof...(Ts) > 0) vora::packet_push(packet, values...);
  return packet;
}

inline int32_t handle_value(HWND window) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window)); }

class main_dialog_fixture : public plugin_fixture {
 protected:
  void SetUp() override {
    plugin_fixture::SetUp();
    site.peer = "2.2";  // plugins start at once, without negotiation
    for (const char* name : {"good", "threaded"}) {
      add_entry(name, name);
      host->wanted_plugins()[name] = true;
    }
    host->update_plugins();
    dialog = make_look_dialog(false);
    dialog->languages.menu = CreatePopupMenu();
    dialog->build_menus();
    dialog->plugins = std::move(host);
    dialog->plugin_buttons = {{"good", GetDlgItem(dialog->window, main_ids::audio_button)}};
  }
  void TearDown() override {
    host = std::move(dialog->plugins);
    DestroyWindow(dialog->window);
    dialog.reset();
    plugin_fixture::TearDown();
  }
  int run(const std::string& caller, const std::string& word, const std::string& arguments) {
    std::string packed = arguments;
    return run_plugin_gui_command(*dialog, caller, word, packed);
  }
  // A word as a plugin sends it to the host (words the host keeps run here).
  int from_plugin(const std::string& caller, const std::string& word, std::string arguments) {
    vora::packet_push(arguments, word);
    return dialog->plugins->gui_command(caller.c_str(), arguments.data(), static_cast<int>(arguments.size()));
  }
  HWND popup_window() {
    return CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 400, 400, 60, 40, nullptr, nullptr, nullptr,
                           nullptr);
  }
  std::unique_ptr<CORXDialog> dialog;
};

}  // namespace orx::test
