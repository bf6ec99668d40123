// The settings window: the general page on its own thread, a plugin's page
// made by another thread and adopted once, OK and Cancel reaching every
// page, the commands and the setting the general page leaves behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include "client/app/settings_dialogs.h"
#include "client/gui/dialog-template.h"
#include "client/gui/gui-text.h"
#include "tests/app/support/app_languages.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-registry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The main window: records the commands posted to it.
std::vector<WPARAM>* recorded_commands = nullptr;

// The recorder pointer is set by SetUp and cleared by TearDown; a command that arrives while it is
// null goes to the default procedure without being recorded.
LRESULT CALLBACK main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && recorded_commands) recorded_commands->push_back(wparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_main_window() {
  // Each test makes a new main window, but a class name can be registered only once in a process,
  // so the static initialiser does it on the first call alone.
  static ATOM registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = main_proc;
    wc.lpszClassName = u"orx_test_settings_main";
    return RegisterClassW(&wc);
  }();
  (void)registered;
  return CreateWindowExW(0, u"orx_test_settings_main", u"main", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

// A plugin's page: a dialog made by the plugin's own thread as a child of
// the settings window; it ends itself on OK or Cancel.
class plugin_page {
 public:
  explicit plugin_page(HWND settings_window) {
    // Windows delivers a window's messages to the thread that created it, so the dialog has to be
    // made on the same thread that runs the loop below.
    thread_ = std::thread([this, settings_window] {
      CDialogTemplate t;
      t.set_header(WS_CHILD | WS_CAPTION, 0, 0, 0, 120, 60);
      t.set_title("Plugin page");
      t.set_font(8, "MS Shell Dlg");
      t.add_item(5, 5, 100, 12, 1500, WS_CHILD | WS_VISIBLE, "Static", "plugin", 0);
      // The last argument reaches page_proc as the lparam of WM_INITDIALOG, which is how the
      // static procedure finds its object.
      HWND page = CreateDialogIndirectParamW(nullptr, t.build(), settings_window, page_proc,
                                             reinterpret_cast<LPARAM>(this));
      // The handle is stored before the flag, so a script that sees made as true also sees the
      // final value of window.
      window = page;
      made = true;
      MSG message;
      // No WM_QUIT is posted to this thread. The loop ends because page_proc destroys the page
      // during a dispatch and IsWindow then fails, before GetMessageW could block again.
      while (page && IsWindow(page) && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    });
  }
  // The join waits until the page's window is gone, so destroying this object while its page is
  // still open blocks the test.
  ~plugin_page() { thread_.join(); }

  std::atomic<HWND> window{nullptr};
  std::atomic<bool> made{false};
  std::atomic<WPARAM> command_seen{0};

 private:
  static INT_PTR CALLBACK page_proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(page, GWLP_USERDATA, lparam);
      return TRUE;
    }
    // This is null for messages that come before WM_INITDIALOG has stored the pointer, hence the
    // check of self below.
    auto* self = reinterpret_cast<plugin_page*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    if (message == WM_COMMAND && self && (wparam == IDOK || wparam == IDCANCEL)) {
      self->command_seen = wparam;
      DestroyWindow(page);
      return TRUE;
    }
    return FALSE;
  }
  std::thread thread_;
};

class scripted_host : public settings_host {
 public:
  HWND main = nullptr;
  general_page_input input;
  std::vector<std::string> plugins;
  std::map<std::string, int> asked;
  // Runs on every timer tick of the settings window (every 300 ms), when
  // the window asks which plugins are loaded.
  std::function<void(int)> each_tick;
  mutable int ticks = 0;

  HWND main_window() const override { return main; }
  general_page_input general_page() const override { return input; }
  std::vector<std::string> loaded_plugins() const override {
    // The script runs before the list is returned, so plugins it adds are already in this same
    // answer: a script that fills the list on tick 0 has them reported on tick 0. The counter is
    // mutable because the interface makes this method const.
    if (each_tick) each_tick(ticks++);
    return plugins;
  }
  // The plugin's answer to "show_settings".
  std::function<void(HWND)> on_ask;
  void ask_for_page(const std::string& plugin, HWND settings_window) override {
    // Counts the requests for each plugin, so a test can tell a single request from one repeated
    // on later ticks.
    ++asked[plugin];
    if (on_ask) on_ask(settings_window);
  }
};

// A settings window that the script leaves open is cancelled after 20 s.
class cancel_after {
 public:
  cancel_after() {
    thread_ = std::thread([this] {
      std::unique_lock hold(mutex_);
      // The predicate covers both a spurious wake-up and a destructor that sets done_ before this
      // thread starts to wait. The result is false only if 20 seconds pass with done_ still unset.
      if (!done_cv_.wait_for(hold, std::chrono::seconds(20), [this] { return done_; })) {
        for (HWND page : adopted_settings_pages()) PostMessageW(page, WM_COMMAND, IDCANCEL, 0);
        timed_out = true;
      }
    });
  }
  ~cancel_after() {
    {
      // The flag changes under the mutex so that the waiter cannot miss it between testing the
      // predicate and going to sleep. The inner block releases the lock before the join; the
      // waiter must take the mutex again to leave its wait, so joining with it held would
      // deadlock.
      std::lock_guard hold(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  std::atomic<bool> timed_out{false};

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", (folder_ / "registry").c_str(), 1);
    // Together with the registry file in the temporary folder, clearing the overrides here and in
    // TearDown keeps settings from leaking between tests.
    registry_overrides().clear();
    set_registry_product_key("Beam");
    orx::test::use_shipped_languages();
    InitCommonControls();
    host_.main = make_main_window();
    host_.input.main_window = host_.main;
    host_.input.languages = {"English", "Deutsch"};
    // The position counts from zero, so 1 selects "Deutsch"; the tests expect the same 1 back from
    // the language list.
    host_.input.current_language = 1;
    host_.input.relay_address = "relay.example.net:443";
    host_.input.about_text = u"about";
    recorded_commands = &commands_;
  }
  void TearDown() override {
    // Recording stops first, because commands_ is a member of the fixture and the global pointer
    // must not outlive it.
    recorded_commands = nullptr;
    DestroyWindow(host_.main);
    registry_overrides().clear();
    set_registry_product_key("");
    ::unsetenv("ORX_REGISTRY_FILE");
  }

  // Runs the window with a script on its timer; the commands posted to the
  // main window are taken afterwards.
  void run(std::function<void(int)> script) {
    // Scripts capture the test's locals by reference, so they are meant to run only while this
    // call is in progress.
    host_.each_tick = std::move(script);
    // Lives across the whole run, so a script whose conditions are never met ends as a failed
    // expectation rather than a hang.
    cancel_after guard;
    run_settings_window(host_);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_FALSE(guard.timed_out);
  }

  static HWND general_page() {
    // The general page is recognised by its control 1080; the plugin page made here has only
    // control 1500. The result is null until the general page has been adopted, so scripts check
    // it on each tick.
    for (HWND page : adopted_settings_pages())
      if (GetDlgItem(page, 1080)) return page;
    return nullptr;
  }

  bool posted(WPARAM command) const {
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
  }

  orx::test::temp_folder folder_;
  scripted_host host_;
  std::vector<WPARAM> commands_;
};

TEST_F(SettingsWindow, OkReachesEveryPageAndTheGeneralPagePostsItsChoices) {
  std::unique_ptr<plugin_page> plugin;
  size_t pages_seen = 0;
  LRESULT tree_items = 0;
  bool ok_sent = false;
  host_.on_ask = [&](HWND settings) { plugin = std::make_unique<plugin_page>(settings); };
  run([&](int tick) {
    if (tick == 0) host_.plugins = {"whiteboard"};
    HWND general = general_page();
    // Until both pages exist and are adopted, the script does nothing and tries again on the next
    // tick. The order of the tests matters: plugin is checked before it is dereferenced, and
    // ok_sent keeps later ticks from repeating the work.
    if (ok_sent || !plugin || !plugin->made || !general || adopted_settings_pages().size() < 2) return;
    pages_seen = adopted_settings_pages().size();
    tree_items = SendMessageW(GetDlgItem(GetParent(general), settings_tree_id), TVM_GETCOUNT, 0, 0);
    // SendDlgItemMessageW returns only after the page's thread has handled the message, so both
    // choices are in place before OK is posted. Setting a selection this way sends no
    // CBN_SELCHANGE, so the page cannot rely on that notification to learn of it.
    SendDlgItemMessageW(general, 1080, CB_SETCURSEL, 1, 0);  // "Slow"
    SendDlgItemMessageW(general, 1082, BM_SETCHECK, BST_CHECKED, 0);
    // OK goes to the settings window, the parent, and not to a page, so it is the window that has
    // to pass it on.
    PostMessageW(GetParent(general), WM_COMMAND, IDOK, 0);
    ok_sent = true;
  });
  ASSERT_TRUE(ok_sent);
  EXPECT_EQ(pages_seen, 2u);
  EXPECT_EQ(tree_items, 2);
  EXPECT_EQ(host_.asked["whiteboard"], 1);  // asked once however many ticks passed
  // Joins the plugin's thread, so getting past this line shows that the plugin's page has closed
  // too.
  plugin.reset();
  EXPECT_TRUE(posted(231));  // the language at position 1
  EXPECT_TRUE(posted(119));  // "Slow"
  EXPECT_TRUE(posted(200));  // the debug log
  // The stored text is the list position: selecting entry 1 leaves "1".
  EXPECT_EQ(registry_get_string("", "mtu_fix_v"), "1");
}

TEST_F(SettingsWindow, TheGeneralPageShowsTheStoredChoicesAndCancelChangesNothing) {
  registry_set_string("", "mtu_fix_v", "7");  // beyond the list: "Normal"
  host_.input.debug_log_on = true;
  // The starting values differ from the expected ones, so a reading that was never taken cannot
  // pass for a correct one.
  LRESULT speed = -1, language = -1;
  bool debug_checked = false, debug_enabled = true, cancelled = false;
  std::u16string relay;
  run([&](int) {
    HWND general = general_page();
    if (cancelled || !general) return;
    speed = SendDlgItemMessageW(general, 1080, CB_GETCURSEL, 0, 0);
    language = SendDlgItemMessageW(general, 1078, CB_GETCURSEL, 0, 0);
    debug_checked = IsDlgButtonChecked(general, 1082) == BST_CHECKED;
    debug_enabled = IsWindowEnabled(GetDlgItem(general, 1082));
    relay = get_window_text_wide(GetDlgItem(general, 1081));
    PostMessageW(general, WM_COMMAND, IDCANCEL, 0);  // ends the page, and so the window
    cancelled = true;
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(language, 1);
  EXPECT_TRUE(debug_checked);
  EXPECT_FALSE(debug_enabled);
  EXPECT_EQ(relay, u"relay.example.net:443");
  EXPECT_TRUE(commands_.empty());
  // The out-of-range "7" was shown as entry 0, yet it is still stored: neither showing the page
  // nor cancelling it rewrites the value.
  EXPECT_EQ(registry_get_string("", "mtu_fix_v"), "7");
}

TEST_F(SettingsWindow, ClosingAPluginPageEndsTheWholeWindow) {
  std::unique_ptr<plugin_page> plugin;
  bool closed = false;
  host_.plugins = {"whiteboard"};
  host_.on_ask = [&](HWND settings) { plugin = std::make_unique<plugin_page>(settings); };
  run([&](int) {
    // Waits for the adoption of both pages, so the close happens to a page the window already
    // lists.
    if (closed || !plugin || !plugin->made || adopted_settings_pages().size() < 2) return;
    PostMessageW(plugin->window, WM_COMMAND, IDCANCEL, 0);  // the plugin closes its page
    closed = true;
  });
  // The other half of the check is in run(): it must return without the 20-second guard having
  // fired, although nothing here closes the general page.
  EXPECT_TRUE(closed);
  plugin.reset();
  EXPECT_TRUE(commands_.empty());
}

TEST_F(SettingsWindow, APageThatCouldNotBeMadeEndsTheWindowAtOnce) {
  // What the general page's thread posts when its dialog cannot be made.
  bool posted_end = false;
  run([&](int) {
    if (posted_end) return;
    for (HWND page : adopted_settings_pages()) {
      HWND settings = GetParent(page);
      // Sent to the parent of whichever page comes first; one message has to end the window, and
      // posted_end keeps later ticks from sending another.
      PostMessageW(settings, settings_page_ended, 0, 0);
      posted_end = true;
      return;
    }
  });
  EXPECT_TRUE(posted_end);
  EXPECT_TRUE(commands_.empty());
}

TEST(GeneralAboutText, ListsServerPluginsThenLoadedOnesTheRelayDoesNotList) {
  std::vector<listed_plugin> server = {
      {{{"name", "desk"}, {"visible_name", "Desktop <b>"}, {"version", "1.2"}, {"release_date", "2007"},
        {"revision", "77"}},
       8},
      {{{"name", "chat"}, {"version", "3"}, {"release_date", "2006"}}, 0}};
  std::vector<std::map<std::string, std::string>> loaded = {
      {{"name", "desk"}, {"version", "1.2"}},
      {{"name", "extra"}, {"version", "9"}, {"release_date", "2008"}}};
  // "desk" is in both lists, so it appears once, among the server plugins, with the loaded mark
  // and with the date and revision that only the server entry has. "chat" has no visible_name, so
  // its name is shown, and no revision, so that part is left out. "extra" is loaded but not listed
  // by the server, so it goes under the second heading.
  std::u16string text = general_about_text(server, loaded);
  // A zero-width space is expected after the "<" of a plugin's name, so "Desktop <b>" is shown as
  // text and does not turn on bold.
  std::u16string expected = u"Selvanticor Remote v3.0 <font color=000000>compiled on Jun 20 2007 16:00:19 "
                            u"revision 6849<br>" +
                            std::u16string(116, u' ') +
                            u"Available server plugins:<br>"
                            u"  Desktop <\u200Bb> version 1.2 compiled on 2007 revision 77 <b>(loaded)</b><br>"
                            u"  chat version 3 compiled on 2006<br>"
                            u"Loaded plugins (not available in session):<br>"
                            u"  extra version 9 compiled on 2008 <b>(loaded)</b><br>";
  EXPECT_EQ(kstd::wide_to_utf8(text), kstd::wide_to_utf8(expected));
  // Both headings contain the word "plugins", so its absence shows that empty lists leave out
  // their headings as well.
  EXPECT_EQ(general_about_text({}, {}).find(u"plugins"), std::u16string::npos);
}

}  // namespace
