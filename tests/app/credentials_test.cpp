// Saved credentials and the credential prompts: the values in the registry
// file (protected, per server, the old form unreadable), and the login
// dialog driven through the automation interface as a user would, with a
// worker thread waiting on the prompt and this thread as the GUI thread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/app/credential_prompt.h"
#include "client/app/httpt_proxy_password.h"
#include "client/app/main_dialog.h"
#include "client/app/saved_credentials.h"
#include "client/gui/gui-log.h"
#include "client/gui/skin-store.h"
#include "tests/app/support/app_languages.h"
#include "tests/app/support/library_start.h"
#include "tests/support/automation_rows.h"
#include "tests/support/temp_folder.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-log.h"

namespace {

using namespace std::chrono_literals;
using orx::credentials::credential_store;

// --- the automation interface, as a test driver uses it -----------------

using orx::test::answer_rows;
using orx::test::automation_ok;
using orx::test::child_with_id;
using orx::test::window_number;

HWND visible_window_titled(const std::string& title) { return orx::test::window_titled(title, true); }

std::string text_of(HWND window) {
  const auto rows = answer_rows("text " + window_number(window));
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

bool checked(HWND button) {
  for (const auto& row : answer_rows("state " + window_number(button))) {
    if (row.size() == 2 && row[0] == "checked") return row[1] == "1";
  }
  return false;
}

// What the user saw in the dialog and what they did.
struct user_turn {
  std::string user_name, password;  // typed; empty keeps what is shown
  bool toggle_save = false;
  bool cancel = false;
};
struct seen_dialog {
  std::string user_name, password;
  bool save_checked = false;
};

// Answers one login dialog titled `title` through the automation interface
// on a thread of its own, within a bound.
class dialog_user {
 public:
  dialog_user(std::string title, user_turn turn, std::chrono::milliseconds wait = 20s)
      : title_(std::move(title)), turn_(std::move(turn)), wait_(wait) {
    thread_ = std::thread([this] { act(); });
  }
  ~dialog_user() { finish(); }
  // After the turn: what the dialog showed before it was answered.
  seen_dialog seen() {
    finish();
    return seen_;
  }
  bool answered() const { return answered_; }
  // The turn is over (answered, or no dialog came in time).
  bool finished() const { return finished_; }

 private:
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  void act() {
    look_and_answer();
    finished_ = true;
  }

  void look_and_answer() {
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    HWND dialog = nullptr;
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
      dialog = visible_window_titled(title_);
      if (!dialog) std::this_thread::sleep_for(10ms);
    }
    if (!dialog) return;
    HWND user = child_with_id(dialog, login_ids::user_name);
    HWND password = child_with_id(dialog, login_ids::password);
    HWND save = child_with_id(dialog, login_ids::save);
    if (!user || !password || !save) {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      return;
    }
    seen_ = {text_of(user), text_of(password), checked(save)};
    answered_ = (turn_.user_name.empty() || automation_ok("settext " + window_number(user) + " " + turn_.user_name)) &&
                (turn_.password.empty() || automation_ok("settext " + window_number(password) + " " + turn_.password)) &&
                (!turn_.toggle_save || automation_ok("click " + window_number(save))) &&
                automation_ok("click " + window_number(child_with_id(dialog, turn_.cancel ? IDCANCEL : IDOK)));
    // A dialog left open would hold the test's GUI thread.
    if (!answered_) PostMessageW(dialog, WM_CLOSE, 0, 0);
  }

  std::string title_;
  user_turn turn_;
  std::chrono::milliseconds wait_;
  seen_dialog seen_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// --- library log lines, for what they may not hold ----------------------

std::mutex log_mutex;
std::vector<std::string> log_lines;
void keep_log_line(const char* text) {
  std::lock_guard<std::mutex> hold(log_mutex);
  log_lines.emplace_back(text);
}

// The owner of the login dialogs, standing in for the main window: its
// close message ends the main dialog as the close action does.
constexpr UINT close_main_message = WM_APP + 1;
LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == close_main_message) {
    auto* main = reinterpret_cast<CORXDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (main) main->end_code = dialog_cancelled;
    PostMessageW(window, WM_NULL, 0, 0);  // the loop looks again
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_owner(CORXDialog* main) {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = owner_proc;
    window_class.lpszClassName = u"credentials_test_owner";
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  HWND owner = CreateWindowExW(0, u"credentials_test_owner", u"main", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
  return owner;
}

// A saved login as one text: "saved user:password", "-" for absent parts.
std::string described(const orx::credentials::saved_login& login) {
  return std::string(login.saved ? "saved " : "unsaved ") + login.user_name.value_or("-") + ":" +
         login.password.value_or("-");
}

constexpr const char* proxy_title = "Proxy Server Authentication";
constexpr const char* relay_title = "Server Login";

class Credentials : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    orx::test::start_library_once();
    orx::test::use_shipped_languages();
  }

  void SetUp() override {
    ::setenv("ORX_REGISTRY_FILE", registry_file().c_str(), 1);
    ::setenv("ORX_DATA_PROTECTION_KEY", (folder_ / "key").c_str(), 1);
    new_run();
  }

  void TearDown() override {
    vora::set_log_observer(nullptr);
    set_gui_log_off();
    end_run();
    ::unsetenv("ORX_REGISTRY_FILE");
    ::unsetenv("ORX_DATA_PROTECTION_KEY");
  }

  // A main dialog as a new run of the program has it, with a window of this
  // thread to own its dialogs.
  void new_run() {
    end_run();
    dialog_ = std::make_unique<CORXDialog>(executable_role::desk);
    dialog_->config.relay_address = "relay.example:7616";
    owner_ = make_owner(dialog_.get());
    dialog_->window = owner_;
  }
  void end_run() {
    if (!dialog_) return;
    dialog_->window = nullptr;
    DestroyWindow(owner_);
    dialog_.reset();
  }

  CORXDialog& dialog() { return *dialog_; }
  std::string registry_file() const { return folder_ / "registry"; }

  // This thread as the GUI thread: its messages and the command queue, until
  // `done` holds (false when it did not within the bound).
  bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      dialog_->process_command();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Runs `work` on a worker thread while this thread serves the GUI.
  bool on_worker(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      work();
      finished = true;
    });
    const bool in_time = serve_until([&] { return finished.load(); });
    if (!in_time) dialog_->prompts.close();  // lets the worker go
    worker.join();
    return in_time;
  }

  // The proxy supplier's answer for `proxy` on a worker thread; "refused"
  // when it threw 20005.
  std::string supplier_answer(HTTPTProxyPassword& supplier, bool ask_user, const vora::iaddr& proxy) {
    std::string result;
    EXPECT_TRUE(on_worker([&] {
      std::string user, password;
      try {
        supplier.httpt_password_event(ask_user, "squid", proxy, user, password);
        result = user + ":" + password;
      } catch (const vora::exception& e) {
        result = e.code() == 20005 ? "refused" : "other failure";
      }
    }));
    return result;
  }

  orx::test::temp_folder folder_;
  std::unique_ptr<CORXDialog> dialog_;
  HWND owner_ = nullptr;
};

const vora::iaddr proxy_a{0x7F000001u, 3128};  // 127.0.0.1:3128
const vora::iaddr proxy_b{0x7F000001u, 8080};

// --- the values in the registry -----------------------------------------

TEST_F(Credentials, SavedValuesAreProtectedAndReadBackPerServer) {
  const credential_store relay("LastVantelo", "relay.example:7616");
  ASSERT_TRUE(relay.write(true, "desk-user", "s3cret-Pw-7"));
  EXPECT_EQ(described(relay.read()), "saved desk-user:s3cret-Pw-7");
  // Another relay has its own values.
  EXPECT_EQ(described(credential_store("LastVantelo", "other.example:7616").read()), "unsaved -:-");
  // Neither the password nor the user name is in the file in the clear.
  const std::string file = orx::test::read_binary_file(registry_file());
  EXPECT_NE(file.find("LastVanteloPasswordrelay.example:7616"), std::string::npos);
  EXPECT_EQ(file.find("s3cret-Pw-7"), std::string::npos);
  EXPECT_EQ(file.find("desk-user"), std::string::npos);
}

TEST_F(Credentials, ValuesWithoutTheServerKeyAreTheFallback) {
  const credential_store unkeyed("LastVantelo", "");
  ASSERT_TRUE(unkeyed.write(true, "everyone", "pw-all"));
  EXPECT_EQ(described(credential_store("LastVantelo", "relay.example:7616").read()), "saved everyone:pw-all");
}

TEST_F(Credentials, AValueMovedToAnotherNameOrTamperedWithReadsAsAbsent) {
  const credential_store a("LastHTTPProxy", "127.0.0.1:3128");
  ASSERT_TRUE(a.write(true, "u", "pw-a"));
  // The protected text of one server's password, put under another's name.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, orx::credentials::saved_credentials_key, 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  char stored[4096] = {};
  DWORD size = sizeof stored - 1;
  ASSERT_EQ(RegQueryValueExA(key, "LastHTTPProxyPassword127.0.0.1:3128", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(stored), &size),
            ERROR_SUCCESS);
  const std::string text(stored);
  const DWORD one = 1;
  RegSetValueExA(key, "LastHTTPProxySaved127.0.0.1:8080", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                 sizeof one);
  RegSetValueExA(key, "LastHTTPProxyPassword127.0.0.1:8080", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  EXPECT_FALSE(credential_store("LastHTTPProxy", "127.0.0.1:8080").read().password);
  // One changed character of the protected text.
  std::string changed = text;
  changed[changed.size() - 3] = changed[changed.size() - 3] == 'A' ? 'B' : 'A';
  RegSetValueExA(key, "LastHTTPProxyPassword127.0.0.1:3128", 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(changed.c_str()), static_cast<DWORD>(changed.size() + 1));
  RegCloseKey(key);
  EXPECT_EQ(described(a.read()), "saved u:-");
}

TEST_F(Credentials, TheOldScrambledFormReadsAsAbsentAndIsReplacedWhenSaved) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, orx::credentials::saved_credentials_key, 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  const std::string letters = "KBPLDHAMGOCJFENIKBPLDHAM";  // letters 'A'..'P', two per byte
  RegSetValueExA(key, "LastVanteloSavedrelay.example:7616", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                 sizeof one);
  for (const char* name : {"LastVanteloUserrelay.example:7616", "LastVanteloPasswordrelay.example:7616"}) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(letters.c_str()),
                   static_cast<DWORD>(letters.size() + 1));
  }
  RegCloseKey(key);
  const credential_store relay("LastVantelo", "relay.example:7616");
  EXPECT_EQ(described(relay.read()), "saved -:-");
  ASSERT_TRUE(relay.write(true, "new-user", "new-pw"));
  EXPECT_EQ(described(relay.read()), "saved new-user:new-pw");
  EXPECT_EQ(orx::test::read_binary_file(registry_file()).find(letters), std::string::npos);
}

TEST_F(Credentials, NotSavingRemovesTheSavedPasswordAndKeepsTheUserName) {
  const credential_store proxy("LastHTTPProxy", "127.0.0.1:3128");
  ASSERT_TRUE(proxy.write(true, "proxy-user", "pw-gone"));
  ASSERT_TRUE(proxy.write(false, "proxy-user", "pw-gone"));
  EXPECT_EQ(described(proxy.read()), "unsaved proxy-user:-");
  EXPECT_EQ(orx::test::read_binary_file(registry_file()).find("LastHTTPProxyPassword"), std::string::npos);
}

TEST_F(Credentials, ALostKeyMakesSavedValuesAbsentAndNewOnesWork) {
  const credential_store relay("LastVantelo", "relay.example:7616");
  ASSERT_TRUE(relay.write(true, "u1", "pw1"));
  ASSERT_EQ(::unlink((folder_ / "key").c_str()), 0);
  EXPECT_EQ(described(relay.read()), "saved -:-");
  ASSERT_TRUE(relay.write(true, "u2", "pw2"));
  EXPECT_EQ(described(relay.read()), "saved u2:pw2");
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A key others may read is not used: the values read as absent.
  ASSERT_EQ(::chmod((folder_ / "key").c_str(), 0644), 0);
  EXPECT_EQ(described(relay.read()), "saved -:-");
  EXPECT_FALSE(relay.write(true, "u3", "pw3")) << "saved with a key others can read";
}

// --- the dialog through the automation interface -----------------------

TEST(LoginDialogSkin, TheShippedSkinDrawsTheFrameAndTheEdits) {
  skin_store store;
  load_skin_data(store, orx::test::shipped_data_folder, "skin_data.txt", true);
  skin_store_guard hold(store);
  for (const char* list : {"nca-proxy", "ca-proxy", "edit-border"}) {
    ASSERT_TRUE(store.lists.count(list)) << list;
    EXPECT_FALSE(store.lists[list].empty()) << list;
  }
}

TEST_F(Credentials, TheProxyPromptSavesWhatTheUserEntersAndTheNextRunUsesIt) {
  {
    HTTPTProxyPassword supplier(&dialog());
    dialog_user user(proxy_title, {"proxy-user", "Pr0xy-pass", /*toggle_save=*/true});
    EXPECT_EQ(supplier_answer(supplier, false, proxy_a), "proxy-user:Pr0xy-pass");
    const seen_dialog seen = user.seen();
    EXPECT_TRUE(user.answered());
    EXPECT_EQ(seen.user_name, "");
    EXPECT_EQ(seen.password, "");
    EXPECT_FALSE(seen.save_checked);
    // Within the attempt it is remembered: no further dialog.
    EXPECT_EQ(supplier_answer(supplier, false, proxy_a), "proxy-user:Pr0xy-pass");
  }
  EXPECT_EQ(described(credential_store("LastHTTPProxy", "127.0.0.1:3128").read()), "saved proxy-user:Pr0xy-pass");

  // The next run answers the first challenge from the saved login, unasked.
  new_run();
  HTTPTProxyPassword next(&dialog());
  EXPECT_EQ(supplier_answer(next, false, proxy_a), "proxy-user:Pr0xy-pass");
  // Another proxy has nothing saved: the dialog comes, and is cancelled.
  {
    dialog_user user(proxy_title, {"", "", false, /*cancel=*/true});
    EXPECT_EQ(supplier_answer(next, false, proxy_b), "refused");
    EXPECT_TRUE(user.answered());
  }
  // When the proxy refused the saved login, the dialog shows it pre-filled.
  dialog_user user(proxy_title, {"", "fixed-pass"});
  EXPECT_EQ(supplier_answer(next, true, proxy_a), "proxy-user:fixed-pass");
  const seen_dialog seen = user.seen();
  EXPECT_EQ(seen.user_name, "proxy-user");
  EXPECT_EQ(seen.password, "Pr0xy-pass");
  EXPECT_TRUE(seen.save_checked);
  EXPECT_EQ(credential_store("LastHTTPProxy", "127.0.0.1:3128").read().password, "fixed-pass");
}

TEST_F(Credentials, ACancelledProxyPromptIsAskedAgainNextTime) {
  HTTPTProxyPassword supplier(&dialog());
  {
    dialog_user user(proxy_title, {"a", "b", false, /*cancel=*/true});
    EXPECT_EQ(supplier_answer(supplier, false, proxy_a), "refused");
  }
  dialog_user user(proxy_title, {"a", "b"});
  EXPECT_EQ(supplier_answer(supplier, false, proxy_a), "a:b");
  EXPECT_TRUE(user.answered());
  // Not saved: only the flag is written.
  EXPECT_EQ(described(credential_store("LastHTTPProxy", "127.0.0.1:3128").read()), "unsaved -:-");
}

TEST_F(Credentials, UncheckingSaveForgetsThePasswordButOffersTheName) {
  ASSERT_TRUE(credential_store("LastVantelo", "relay.example:7616").write(true, "desk-user", "old-pass"));
  std::string user_name, password;
  bool ok = false;
  {
    dialog_user user(relay_title, {"", "", /*toggle_save=*/true});
    EXPECT_TRUE(on_worker([&] { ok = orx::credentials::ask_relay_login(dialog(), user_name, password); }));
    const seen_dialog seen = user.seen();
    EXPECT_TRUE(seen.save_checked);
    EXPECT_EQ(seen.password, "old-pass");
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(password, "old-pass");
  new_run();
  // A password the caller had (the command line's, refused) is not shown
  // either while nothing is saved.
  user_name.clear();
  password = "refused-pass";
  dialog_user user(relay_title, {"", "typed-pass"});
  EXPECT_TRUE(on_worker([&] { ok = orx::credentials::ask_relay_login(dialog(), user_name, password); }));
  const seen_dialog seen = user.seen();
  EXPECT_EQ(seen.user_name, "desk-user");
  EXPECT_EQ(seen.password, "");
  EXPECT_FALSE(seen.save_checked);
  EXPECT_TRUE(ok);
  EXPECT_EQ(user_name, "desk-user");
  EXPECT_EQ(password, "typed-pass");
}

TEST_F(Credentials, TheRelayLoginPromptIsKeyedByTheRelayAddress) {
  std::string user_name = "cmdline-user", password;
  bool ok = false;
  {
    dialog_user user(relay_title, {"", "desk-pass", /*toggle_save=*/true});
    EXPECT_TRUE(on_worker([&] { ok = orx::credentials::ask_relay_login(dialog(), user_name, password); }));
    EXPECT_EQ(user.seen().user_name, "cmdline-user");
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(password, "desk-pass");
  EXPECT_EQ(credential_store("LastVantelo", "relay.example:7616").read().password, "desk-pass");
  // Another relay: nothing pre-filled; cancel gives up.
  new_run();
  dialog().config.relay_address = "second.example:7616";
  user_name.clear();
  password.clear();
  dialog_user user(relay_title, {"", "", false, /*cancel=*/true});
  EXPECT_TRUE(on_worker([&] { ok = orx::credentials::ask_relay_login(dialog(), user_name, password); }));
  EXPECT_EQ(user.seen().user_name, "");
  EXPECT_FALSE(ok);
}

TEST_F(Credentials, TextsTheLanguageFilesLackKeepTheTemplates) {
  auto record = orx::credentials::make_prompt_record(dialog(), "LastVantelo", "x", "", "", "NO_SUCH_DESCRIPTION",
                                                     "NO_SUCH_TITLE");
  dialog_user user(proxy_title, {"", "", false, /*cancel=*/true});  // the template's caption
  EXPECT_TRUE(on_worker([&] {
    orx::credentials::ask_on_gui_thread(dialog(), record, orx::credentials::prompt_kind::relay_login, true);
  }));
  EXPECT_TRUE(user.answered());
  EXPECT_EQ(record->result, dialog_cancelled);
}

TEST_F(Credentials, TheDialogStaysAboveATopmostMainWindow) {
  // The main window lies over where the dialog opens: a click on the dialog's
  // buttons reaches them only when the dialog is above it.
  SetWindowPos(owner_, HWND_TOPMOST, 0, 0, 2000, 2000, SWP_SHOWWINDOW);
  std::string user_name, password;
  bool ok = false;
  dialog_user user(relay_title, {"desk-user", "pw", /*toggle_save=*/true});
  EXPECT_TRUE(on_worker([&] { ok = orx::credentials::ask_relay_login(dialog(), user_name, password); }));
  EXPECT_TRUE(user.answered());
  EXPECT_TRUE(ok);
}

// --- every prompt lets its worker go ------------------------------------

TEST_F(Credentials, APromptIsReleasedWhenTheMainWindowGoes) {
  // Queued but not yet shown when the window goes.
  std::atomic<bool> released{false};
  bool ok = true;
  std::thread worker([&] {
    std::string user_name, password;
    ok = orx::credentials::ask_relay_login(dialog(), user_name, password);
    released = true;
  });
  // This thread does not pump its messages while it waits, so the queued
  // command cannot take the prompt and show its dialog first.
  const auto patience = std::chrono::steady_clock::now() + 10s;
  while (dialog().prompts.size() != 1 && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(1ms);
  }
  const size_t queued = dialog().prompts.size();
  dialog().prompts.close();
  worker.join();
  EXPECT_EQ(queued, 1u);
  EXPECT_TRUE(released);
  EXPECT_FALSE(ok);
  // Later prompts are refused at once.
  HTTPTProxyPassword supplier(&dialog());
  std::string user, password;
  EXPECT_THROW(supplier.httpt_password_event(true, "", proxy_a, user, password), vora::exception);
}

TEST_F(Credentials, AnOpenPromptEndsWhenTheMainDialogCloses) {
  bool ok = true;
  HWND shown = nullptr;
  std::thread closer([&] {
    for (int i = 0; i < 2000 && !shown; ++i) {
      shown = visible_window_titled(relay_title);
      if (!shown) std::this_thread::sleep_for(10ms);
    }
    PostMessageW(owner_, close_main_message, 0, 0);
  });
  EXPECT_TRUE(on_worker([&] {
    std::string user_name, password;
    ok = orx::credentials::ask_relay_login(dialog(), user_name, password);
  }));
  closer.join();
  EXPECT_NE(shown, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(IsWindow(shown));
  // Once it is closing, no further dialog is shown.
  dialog_user nobody(relay_title, {"", "", false, true}, 1s);
  EXPECT_TRUE(on_worker([&] {
    std::string user_name, password;
    ok = orx::credentials::ask_relay_login(dialog(), user_name, password);
  }));
  EXPECT_FALSE(ok);
  // Its looking asks this thread's windows for their texts.
  EXPECT_TRUE(serve_until([&] { return nobody.finished(); }));
  EXPECT_FALSE(nobody.answered());
}

TEST_F(Credentials, APromptWhoseDialogCannotBeMadeIsRefused) {
  // The owner is gone: no dialog can be made over it.
  HWND gone = CreateWindowExW(0, u"STATIC", u"gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  dialog().window = gone;
  auto record = orx::credentials::make_prompt_record(dialog(), "LastVantelo", "x", "", "", "VANTELO_AUTH_DESC",
                                                     "VANTELO_AUTH_TITLE");
  orx::credentials::answer_prompt(dialog(), *record, true);
  EXPECT_EQ(record->result, dialog_cancelled);
  dialog().window = owner_;
}

TEST_F(Credentials, NoPasswordReachesTheLogOrTheChat) {
  set_gui_log_debug();
  vora::set_log_observer(keep_log_line);
  {
    std::lock_guard<std::mutex> hold(log_mutex);
    log_lines.clear();
  }
  HTTPTProxyPassword supplier(&dialog());
  {
    dialog_user user(proxy_title, {"log-user", "Never-Logged-9", true});
    EXPECT_EQ(supplier_answer(supplier, false, proxy_a), "log-user:Never-Logged-9");
  }
  new_run();
  HTTPTProxyPassword next(&dialog());
  EXPECT_EQ(supplier_answer(next, false, proxy_a), "log-user:Never-Logged-9");
  std::lock_guard<std::mutex> hold(log_mutex);
  bool prompt_logged = false;
  for (const std::string& line : log_lines) {
    EXPECT_EQ(line.find("Never-Logged-9"), std::string::npos) << line;
    prompt_logged = prompt_logged || line.find("get_httpt_proxy_code") != std::string::npos;
  }
  EXPECT_TRUE(prompt_logged);
  EXPECT_EQ(kstd::wide_to_utf8(dialog().pane_transcript).find("Never-Logged-9"), std::string::npos);
}

}  // namespace
