// The main window's look: status by role, state and status bits, the
// iconized form, host notices, placement by a position spec, the logo from
// files and downloads, the priority and the log opener.
#include <gtest/gtest.h>
#include <windows.h>

#include "client/app/main_window_look.h"
#include "client/gui/gui-log.h"
#include "client/gui/skin-frame.h"
#include "tests/app/support/look_dialog.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using orx::test::make_look_dialog;

// Every bit in the mask must be set, so a mask of two styles fails if one is missing. Reading the
// style instead of calling IsWindowVisible keeps the result independent of whether the parent
// window is shown.
bool has_style(HWND control, DWORD bits) { return (GetWindowLongW(control, GWL_STYLE) & bits) == bits; }

struct status_case {
  bool client;
  int state;
  int bits;
  int code;
  const char* name;
};

// For a client in state 6, 0x100 gives code 2 and 0x300 gives code 3, while 0x200 without 0x100
// stays at the plain code 1. Desk codes start at 10, and a desk in state 0x16 gets the same code
// as in state 6. State 7 gives -1 in both roles, for the client even with 0x100 set.
TEST(MainWindowStatus, CodesByRoleStateAndBits) {
  const status_case cases[] = {
      {true, 0, 0, 0, "cli_dis"},         {true, 4, 0, 0, "cli_dis"},          {true, 6, 0, 1, "cli_con"},
      {true, 6, 0x100, 2, "cli_str"},     {true, 6, 0x300, 3, "cli_ctr"},      {true, 6, 0x200, 1, "cli_con"},
      {true, 7, 0x100, -1, "gen_rec"},    {false, 0, 0, 10, "dsk_dis"},        {false, 5, 0, 11, "dsk_prg"},
      {false, 6, 0, 12, "dsk_con"},       {false, 6, 0x100, 13, "dsk_str"},    {false, 6, 0x300, 14, "dsk_ctr"},
      {false, 6, 0x800, 16, "dsk_vie"},   {false, 0x16, 0, 12, "dsk_con"},     {false, 7, 0, -1, "gen_rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client ? "client " : "desk ") + std::to_string(c.state) + " " + std::to_string(c.bits));
    EXPECT_EQ(status_code(c.client, c.state, c.bits), c.code);
    EXPECT_EQ(status_name(c.code), c.name);
  }
  // The event starts from 2; 0x100 adds 4 and 0x800 adds 8, so 0x900 gives 2 + 4 + 8 = 14. The bit
  // 0x200 adds nothing.
  EXPECT_EQ(host_status_event(0), 2);
  EXPECT_EQ(host_status_event(0x100), 6);
  EXPECT_EQ(host_status_event(0x800), 10);
  EXPECT_EQ(host_status_event(0x900), 14);
  EXPECT_EQ(host_status_event(0x200), 2);
}

// One row of the look table: the role, state and bits put into the dialog, then what the frame,
// the controls and the host's message queue must show. The control ids in visible and hidden are
// checked by their style bit, and ids in neither set are not checked by these lists.
struct look_case {
  const char* name;
  bool client;
  int state;
  int bits;
  bool iconized;
  const char* frame_skin;
  int frame_mode;
  int host_event;  // 0: none
  std::set<int> visible;
  std::set<int> hidden;
};

class MainWindowLook : public ::testing::TestWithParam<look_case> {};

TEST_P(MainWindowLook, StatusAndLayoutFollowRoleStateBitsAndIconized) {
  const look_case& c = GetParam();
  auto dialog = make_look_dialog(c.client);
  ASSERT_NE(dialog->window, nullptr);
  dialog->connection_state = c.state;
  dialog->status_bits = c.bits;
  dialog->iconized = c.iconized;
  // The test names its own thread as the one to notify, so the notice lands in this thread's queue
  // and can be read back below without a second thread.
  dialog->notify_thread_id = GetCurrentThreadId();
  dialog->notify_message = WM_APP + 7;
  dialog->update_status();
  dialog->update_layout();

  skin_frame* frame = skin_frame::find(dialog->window);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->skin_name(), c.frame_skin);
  EXPECT_EQ(frame->element_state(), c.frame_mode);
  for (int id : c.visible) EXPECT_TRUE(has_style(GetDlgItem(dialog->window, id), WS_VISIBLE)) << id;
  for (int id : c.hidden) EXPECT_FALSE(has_style(GetDlgItem(dialog->window, id), WS_VISIBLE)) << id;

  std::vector<WPARAM> events;
  MSG message;
  // A null window filter also returns messages for this thread's windows, so only those without a
  // window, posted to the thread itself, are counted. The message range leaves unrelated messages
  // in the queue.
  while (PeekMessageW(&message, nullptr, WM_APP + 7, WM_APP + 7, PM_REMOVE))
    if (!message.hwnd) events.push_back(message.wParam);
  // Comparing the whole vector also catches a notice that is posted twice.
  if (c.host_event)
    EXPECT_EQ(events, std::vector<WPARAM>{static_cast<WPARAM>(c.host_event)});
  else
    EXPECT_TRUE(events.empty());

  RECT client{};
  GetClientRect(dialog->window, &client);
  if (c.iconized) {
    // The iconized client area is 71 x 74 dialog units. MapDialogRect turns them into pixels by
    // the dialog's font, so the check does not depend on a fixed pixel size.
    RECT small{0, 0, 71, 74};
    MapDialogRect(dialog->window, &small);
    EXPECT_EQ(client.right, small.right);
    EXPECT_EQ(client.bottom, small.bottom);
    EXPECT_EQ(dialog->window_state, "iconized");
  } else {
    EXPECT_EQ(dialog->window_state, "normal");
    // State 6 and above, which includes 7, brings up control 1018, makes it the default button and
    // adds the minimize and maximize boxes. Below 6 the default button is 1005.
    bool chat = c.state >= 6;
    // DM_GETDEFID returns the id in the low word and a flag in the high word, so the result must
    // be cut before it is compared.
    auto default_id = LOWORD(SendMessageW(dialog->window, DM_GETDEFID, 0, 0));
    EXPECT_EQ(default_id, chat ? 1018 : 1005);
    EXPECT_EQ(has_style(GetDlgItem(dialog->window, 1018), WS_VISIBLE), chat);
    EXPECT_EQ(has_style(dialog->window, WS_MINIMIZEBOX | WS_MAXIMIZEBOX), chat);
  }
  DestroyWindow(dialog->window);
}

// In the rows that are not iconized, this group is on view below state 6 and connected_group from
// state 6 on. The desk rows add desk_plugins to connected_group once the state is 6.
const std::set<int> idle_group = {1004, 1059, 1005, 1007};
const std::set<int> connected_group = {1020, 1021, 1061, 1006};
const std::set<int> desk_plugins = {1009, 1013, 1014, 1015};

// Merges the id groups into one set, so an id named in more than one group is checked once.
std::set<int> joined(std::initializer_list<std::set<int>> sets) {
  std::set<int> out;
  for (const auto& s : sets) out.insert(s.begin(), s.end());
  return out;
}

// DeskControlling carries 0x900 and still has the skin dsk_vie, because 0x800 outranks 0x100 for
// the skin, while its event 14 reflects both bits. The iconized rows replace the status skin by
// "iconized", but the frame mode still follows the role (2 for the client, 1 for the desk) and a
// connected client still sends its event.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowLook,
    ::testing::Values(
        look_case{"ClientIdle", true, 0, 0, false, "cli_dis", 2, 0, idle_group, joined({connected_group})},
        look_case{"ClientConnected", true, 6, 0, false, "cli_con", 2, 2, connected_group, {1004, 1059, 1005}},
        look_case{"ClientStreamed", true, 6, 0x100, false, "cli_str", 2, 6, connected_group, {1005}},
        look_case{"ClientReconnecting", true, 7, 0, false, "gen_rec", 2, 2, connected_group, {1005}},
        look_case{"DeskWaiting", false, 5, 0, false, "dsk_prg", 1, 0, idle_group,
                  joined({connected_group, desk_plugins})},
        look_case{"DeskViewing", false, 6, 0x800, false, "dsk_vie", 1, 10, joined({connected_group, desk_plugins}),
                  {1005}},
        look_case{"DeskControlling", false, 6, 0x900, false, "dsk_vie", 1, 14,
                  joined({connected_group, desk_plugins}), {1005}},
        look_case{"ClientIconized", true, 6, 0, true, "iconized", 2, 2, {}, joined({connected_group, {1008, 1005}})},
        look_case{"DeskIconizedIdle", false, 0, 0, true, "iconized", 1, 0, {},
                  joined({idle_group, desk_plugins, {1008}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets count inwards from the named corner: rightbottom(10,20) gives 1000 - 200 - 10 = 790 and
// 800 - 100 - 20 = 680, and rightbottom without brackets means zero offsets. Negative offsets are
// refused, and so are 501 and 401, one past half the work area's width and height. A single
// offset, letters, a missing bracket, an unknown word or an empty spec gives no position.
TEST(MainWindowPosition, SpecsAgainstTheWorkArea) {
  const RECT work{0, 0, 1000, 800};
  const SIZE window{200, 100};
  struct {
    const char* spec;
    std::optional<POINT> place;
  } cases[] = {
      {"rightbottom(0,0)", POINT{800, 700}}, {"rightbottom", POINT{800, 700}}, {"rightbottom(10,20)", POINT{790, 680}},
      {"lefttop(5,6)", POINT{5, 6}},         {"righttop(10,0)", POINT{790, 0}}, {"leftbottom(0,10)", POINT{0, 690}},
      {"center", POINT{400, 350}},           {"lefttop(-1,0)", std::nullopt},   {"lefttop(501,0)", std::nullopt},
      {"lefttop(0,401)", std::nullopt},      {"middle", std::nullopt},          {"lefttop(1)", std::nullopt},
      {"lefttop(a,b)", std::nullopt},        {"lefttop(1,2", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto place = position_for_spec(c.spec, work, window);
    // Both sides must agree on whether there is a place before either is dereferenced.
    ASSERT_EQ(place.has_value(), c.place.has_value());
    if (place) {
      EXPECT_EQ(place->x, c.place->x);
      EXPECT_EQ(place->y, c.place->y);
    }
  }
  // Centring a window wider than the work area would give (1000 - 1200) / 2 = -100; x is held at 0
  // so that the left edge stays reachable. The height still fits: (800 - 100) / 2 = 350.
  auto wide = position_for_spec("center", work, SIZE{1200, 100});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->x, 0);
  EXPECT_EQ(wide->y, 350);
}

RECT window_rect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

TEST(MainWindowPosition, ASpecMovesTheWindowAndStickySnapsBackUnlessMinimized) {
  auto dialog = make_look_dialog(true);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  dialog->set_position("rightbottom(0,0)");
  RECT placed = window_rect(dialog->window);
  EXPECT_EQ(placed.right, work.right);
  EXPECT_EQ(placed.bottom, work.bottom);
  dialog->set_position("lefttop(-4,0)");  // invalid: only logged, the window stays
  EXPECT_EQ(window_rect(dialog->window).left, placed.left);
  // The refused text is kept all the same, so position_spec holds the last spec asked for, not the
  // last one applied. That is why the sticky part below first sets a valid spec again.
  EXPECT_EQ(dialog->position_spec, "lefttop(-4,0)");

  dialog->sticky = true;
  dialog->set_position("rightbottom(0,0)");
  SetWindowPos(dialog->window, nullptr, 3, 4, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Setting the style bit only marks the window as minimized and leaves its rectangle where it
  // was. A snap back would therefore show as a left edge other than 3.
  SetWindowLongW(dialog->window, GWL_STYLE, GetWindowLongW(dialog->window, GWL_STYLE) | WS_MINIMIZE);
  dialog->update_window_state();
  EXPECT_EQ(window_rect(dialog->window).left, 3);
  EXPECT_EQ(dialog->window_state, "minimized");
  // With the mark removed, the same call now moves the sticky window back to the corner its spec
  // names.
  SetWindowLongW(dialog->window, GWL_STYLE, GetWindowLongW(dialog->window, GWL_STYLE) & ~WS_MINIMIZE);
  dialog->update_window_state();
  EXPECT_EQ(window_rect(dialog->window).right, work.right);
  EXPECT_EQ(dialog->window_state, "normal");
  DestroyWindow(dialog->window);
}

// The comparison is exact: a capital letter or a trailing space gives the normal class, just as an
// empty setting does.
TEST(MainWindowPriority, OnlyExactlyHighRaisesIt) {
  EXPECT_EQ(priority_class_for("high"), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
  EXPECT_EQ(priority_class_for("High"), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(priority_class_for(""), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(priority_class_for("high "), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

// --- the logo ---------------------------------------------------------------

const std::string logo_fixtures = ORX_SOURCE_DIR "/tests/fixtures/logo/";

// Returns the whole file as bytes, or an empty string if it can't be opened. The log checks rely
// on this, as they simply find no match then.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The GUI log into a file of the test's folder, read back by the test.
class LogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    // Downloaded logos with an accepted name are written to the current folder, so the test moves
    // into its own temporary folder and can list exactly what was written.
    std::filesystem::current_path(folder_.path());
    ASSERT_TRUE(rotate_gui_log_file(folder_ / "gui.log", ""));
    dialog_ = make_look_dialog(true);
  }
  void TearDown() override {
    // The download thread still uses the window and the factory's captured variables, so it has to
    // finish before either goes away. The 0 lets tests that started no download pass at once.
    EXPECT_TRUE(wait_for_download(0));
    set_logo_fetch_factory(nullptr);
    DestroyWindow(dialog_->window);
    set_gui_log_off();
    std::filesystem::current_path(old_dir_);
  }
  std::string log() const { return file_bytes(folder_ / "gui.log"); }
  // Serves the window's messages (the download thread sends to it) until
  // the condition holds; false after 5 s.
  static bool pump_until(const std::function<bool()>& condition) {
    // A message sent from another thread is handled only while this thread retrieves messages.
    // Waiting here without serving the queue would leave the download thread stuck in its send,
    // and the condition would not come true.
    for (int i = 0; i < 1000; ++i) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (condition()) return true;
      Sleep(5);
    }
    return false;
  }
  bool wait_for_log(const std::string& text) const {
    return pump_until([&] { return log().find(text) != std::string::npos; });
  }
  // The download thread is done with the dialog once its fetch is gone.
  bool wait_for_download(int started = 1) const {
    // Before the thread has made its fetch both counters are 0 and therefore equal, so the minimum
    // count keeps the wait from ending too early. Only served_logo counts; a test with the
    // program's own fetch has to wait for the log or the picture instead.
    return pump_until([&] { return fetches_made_ >= started && fetches_done_ == fetches_made_; });
  }
  SIZE picture_size() const {
    RECT r = window_rect(GetDlgItem(dialog_->window, 1012));
    return SIZE{r.right - r.left, r.bottom - r.top};
  }
  // Converts a size in dialog units to pixels. The rectangle starts at 0, so its right and bottom
  // edges are the width and height.
  SIZE box(int w, int h) const {
    RECT r{0, 0, w, h};
    MapDialogRect(dialog_->window, &r);
    return SIZE{r.right, r.bottom};
  }

  orx::test::temp_folder folder_;
  std::filesystem::path old_dir_;
  std::unique_ptr<CORXDialog> dialog_;
 public:
  // Public because served_logo is not derived from this fixture, and atomic because the download
  // thread changes the counters while the test thread polls them.
  std::atomic<int> fetches_made_{0};
  std::atomic<int> fetches_done_{0};
};

TEST_F(LogoTest, ASmallLogoIsEnlargedAndAWideOneLimitedByTheBoxWidth) {
  SIZE limit = box(53, 49);
  dialog_->load_logo(logo_fixtures + "logo_10x10.bmp");
  SIZE small = picture_size();
  int side = std::min(limit.cx, limit.cy);
  EXPECT_EQ(small.cx, side);
  EXPECT_EQ(small.cy, side);
  EXPECT_NE(dialog_->logo_bitmap, nullptr);
  dialog_->load_logo(logo_fixtures + "logo_wide.bmp");
  EXPECT_EQ(picture_size().cx, limit.cx);
  EXPECT_EQ(picture_size().cy, limit.cx / 10);
  dialog_->load_logo("file://" + logo_fixtures + "logo_tall.bmp");
  EXPECT_EQ(picture_size().cy, limit.cy);
  // Centred in the box at (103, 1) of 67 x 57 units.
  RECT box_units{103, 1, 170, 58};
  MapDialogRect(dialog_->window, &box_units);
  RECT picture = window_rect(GetDlgItem(dialog_->window, 1012));
  MapWindowPoints(nullptr, dialog_->window, reinterpret_cast<POINT*>(&picture), 2);
  // The sums of top and bottom are twice the centres, so a difference of 1 allows half a pixel of
  // rounding.
  EXPECT_LE(std::abs((picture.top + picture.bottom) - (box_units.top + box_units.bottom)), 1);
  EXPECT_EQ(log().find("failed"), std::string::npos);
}

TEST_F(LogoTest, MalformedOrMissingLogosOnlyLog) {
  dialog_->load_logo(logo_fixtures + "logo_10x10.bmp");
  // A failed load must leave the previous bitmap in place, so each bad file is followed by a
  // comparison with this handle.
  HBITMAP good = dialog_->logo_bitmap;
  for (const char* name : {"logo_truncated.bmp", "logo_huge.bmp", "no_such_logo.bmp"}) {
    dialog_->load_logo(logo_fixtures + name);
    EXPECT_EQ(dialog_->logo_bitmap, good) << name;
  }
  std::string text = log();
  size_t failures = 0;
  for (size_t at = text.find("failed to load logo"); at != std::string::npos;
       at = text.find("failed to load logo", at + 1))
    ++failures;
  EXPECT_EQ(failures, 3u);
  // A file URL without a path is reported with its own message, separate from the three load
  // failures counted above.
  dialog_->load_logo("file://");
  EXPECT_NE(log().find("failed to find file"), std::string::npos);
}

// Serves one body for the logo download, announced with `length`.
class served_logo : public logo_fetch {
 public:
  served_logo(std::string body, int64_t length, std::vector<std::string>* requests, LogoTest& test)
      : body_(std::move(body)), length_(length), requests_(requests), test_(test) {
    ++test_.fetches_made_;
  }
  ~served_logo() override { ++test_.fetches_done_; }
  // Records the request as one line and returns the announced length, which need not match the
  // body. The tests use this to play a server that promises too much, too little or, with -1, no
  // length.
  int64_t get(const std::string& host, uint16_t port, bool secure, HWND, const std::string& target) override {
    requests_->push_back(host + ":" + std::to_string(port) + (secure ? " https " : " http ") + target);
    return length_;
  }
  // Hands out the body in pieces of at most 100 bytes, so a whole logo takes several calls. Once
  // everything is sent, substr starts at the end of the body and gives an empty piece, which marks
  // the end.
  std::string receive() override {
    std::string piece = body_.substr(sent_, 100);
    sent_ += piece.size();
    return piece;
  }

 private:
  std::string body_;
  int64_t length_;
  size_t sent_ = 0;
  std::vector<std::string>* requests_;
  LogoTest& test_;
};

// One download and its outcome. The length is what the server announces, apart from the body's
// real size, and a null file_written means that nothing may be left in the current folder.
struct download_case {
  const char* name;
  std::string url;
  std::string body;
  int64_t length;
  const char* file_written;  // in the current folder, or null
  const char* log_line;
};

class LogoDownload : public LogoTest, public ::testing::WithParamInterface<download_case> {};

TEST_P(LogoDownload, WritesASafeNameOrAPrivateFileAndLoadsIt) {
  const download_case& c = GetParam();
  std::vector<std::string> requests;
  set_logo_fetch_factory([&] { return std::make_unique<served_logo>(c.body, c.length, &requests, *this); });
  dialog_->load_logo(c.url);
  ASSERT_TRUE(wait_for_log(c.log_line)) << log();
  // The log line can appear while the thread is still at work. Waiting until its fetch is gone
  // comes before reading requests, which the thread fills without a lock.
  ASSERT_TRUE(wait_for_download());
  ASSERT_EQ(requests.size(), 1u);
  // Apart from the log, the folder may hold just the expected file. With file_written null, a
  // stray file fails the name check against "" and the count as well.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    std::string name = entry.path().filename().string();
    if (name == "gui.log") continue;
    ++files;
    EXPECT_EQ(name, c.file_written ? c.file_written : "");
  }
  EXPECT_EQ(files, c.file_written ? 1u : 0u);
}

// Read during static initialisation, so it must stay below logo_fixtures: strings at namespace
// scope in one source file are initialised in the order of their definitions.
const std::string small_logo = file_bytes(logo_fixtures + "logo_10x10.bmp");

// Names are judged after percent decoding: ..%5C..%5Cevil.bmp becomes a path with backslashes, of
// which only evil.bmp is kept, while a%20b.bmp contains a space and is not used as a name. Such
// logos go to a private file with an absolute path, hence the log text "loading logo /". The huge
// length of 2^40 bytes is refused as announced, although the body itself is small.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoDownload,
    ::testing::Values(
        download_case{"NamedFile", "http://logos.example/brand/logo10.bmp", small_logo,
                      static_cast<int64_t>(small_logo.size()), "logo10.bmp", "loading logo logo10.bmp"},
        download_case{"LongerBodyStopsAtTheLength", "https://logos.example/a.bmp", small_logo + "trailing bytes",
                      static_cast<int64_t>(small_logo.size()), "a.bmp", "loading logo a.bmp"},
        download_case{"BaseNameOnly", "http://logos.example/..%5C..%5Cevil.bmp", small_logo,
                      static_cast<int64_t>(small_logo.size()), "evil.bmp", "loading logo evil.bmp"},
        download_case{"UnsafeNameGoesToAPrivateFile", "http://logos.example/a%20b.bmp", small_logo,
                      static_cast<int64_t>(small_logo.size()), nullptr, "loading logo /"},
        download_case{"NotABitmapNameGoesToAPrivateFile", "http://logos.example/logo.php?id=3", small_logo,
                      static_cast<int64_t>(small_logo.size()), nullptr, "loading logo /"},
        download_case{"ShortBodyFails", "http://logos.example/short.bmp", small_logo.substr(0, 100),
                      static_cast<int64_t>(small_logo.size()), nullptr, "error downloading file"},
        download_case{"NoLengthFails", "http://logos.example/nolength.bmp", small_logo, -1, nullptr,
                      "failed to start download"},
        download_case{"HugeFails", "http://logos.example/huge.bmp", small_logo, int64_t{1} << 40, nullptr,
                      "logo too large"}),
    [](const auto& info) { return std::string(info.param.name); });

// The explicit port 8443 must win over the default for https, and the query string has to stay
// part of the target.
TEST_F(LogoTest, DownloadAsksForTheUrlsHostPortAndTarget) {
  std::vector<std::string> requests;
  set_logo_fetch_factory([&] {
    return std::make_unique<served_logo>(small_logo, static_cast<int64_t>(small_logo.size()), &requests, *this);
  });
  dialog_->load_logo("https://logos.example:8443/x/logo.bmp?v=2");
  ASSERT_TRUE(wait_for_download());
  EXPECT_NE(SendDlgItemMessageW(dialog_->window, 1012, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "logos.example:8443 https /x/logo.bmp?v=2");
}

// The program's own fetch (WinINet on libcurl) against a real HTTP server on
// loopback that serves the fixtures folder.
TEST_F(LogoTest, DownloadsOverHttpWithTheProgramsFetch) {
  // Port 0 lets the system pick a free port, so parallel runs don't collide. The script prints the
  // chosen number and flushes it, since the test can't connect before it knows the port.
  orx::test::program server(orx::test::command(
      {"python3", "-c",
       "import http.server, functools, sys\n"
       "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
       "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
       "print('port', s.server_address[1], flush=True)\n"
       "s.serve_forever()\n",
       logo_fixtures}));
  ASSERT_TRUE(server.wait_for_output("port ", std::chrono::seconds(20)));
  // The output may have arrived only as far as "port ", so the line end is awaited before the
  // number is cut out. For "port 40123" the line end is at 10, and 10 - 5 leaves the five digits.
  pump_until([&] { return server.output().find('\n') != std::string::npos; });
  std::string port = server.output().substr(5, server.output().find('\n') - 5);
  dialog_->load_logo("http://127.0.0.1:" + port + "/logo_10x10.bmp");
  ASSERT_TRUE(wait_for_log("loading logo logo_10x10.bmp")) << log();
  // The log line is written before the bitmap reaches the control, so the picture needs a wait of
  // its own.
  EXPECT_TRUE(pump_until([&] { return SendDlgItemMessageW(dialog_->window, 1012, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0; }));
  EXPECT_EQ(file_bytes(folder_ / "logo_10x10.bmp"), small_logo);
  dialog_->load_logo("http://127.0.0.1:" + port + "/missing.bmp");
  EXPECT_TRUE(wait_for_log("error downloading file")) << log();
}

// The extension may be in capitals and the name's case is kept. An empty result means the name
// must not be used: no base name, nothing before .bmp, a leading dot, a space or another
// extension.
TEST(LogoFileName, OnlyPlainBitmapNames) {
  EXPECT_EQ(logo_file_name("/brand/logo.bmp"), "logo.bmp");
  EXPECT_EQ(logo_file_name("/brand/Logo_2-x.BMP"), "Logo_2-x.BMP");
  EXPECT_EQ(logo_file_name("/..\\..\\x.bmp"), "x.bmp");  // only the base name counts
  for (const char* unsafe : {"/", "", "/.bmp", "/..", "/a/../b", "/logo.png", "/x y.bmp", "/.hidden.bmp",
                             "/ORXConfiguration.ini"})
    EXPECT_EQ(logo_file_name(unsafe), "") << unsafe;
}

TEST(LogOpener, OpensTheLogFileWithTheUsersOpenerAsItsOneArgument) {
  orx::test::temp_folder folder;
  std::string record = folder / "opened.txt";
  {
    std::ofstream opener(folder / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$ORX_TEST_OPENED.part\"\n"
           << "mv \"$ORX_TEST_OPENED.part\" \"$ORX_TEST_OPENED\"\n";
  }
  std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (folder.path().string() + ":" + old_path).c_str(), 1);
  setenv("ORX_TEST_OPENED", record.c_str(), 1);
  auto dialog = make_look_dialog(true);
  // open_log_in_notepad takes no arguments and reaches the dialog through this global, which must
  // be cleared again before the dialog is gone.
  host_main_dialog = dialog.get();
  // The space and the semicolon would split the name if it passed through a shell unquoted. The
  // expected record has a count of 1 and the name in one piece.
  std::string log_file = folder / "my log; rm -rf x.log";
  dialog->config.log_file_name = log_file;
  ASSERT_TRUE(rotate_gui_log_file(log_file, ""));
  open_log_in_notepad();
  bool opened = false;
  for (int i = 0; i < 1000 && !opened; ++i) {
    opened = std::filesystem::exists(record);
    if (!opened) Sleep(5);
  }
  set_gui_log_off();
  host_main_dialog = nullptr;
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("ORX_TEST_OPENED");
  DestroyWindow(dialog->window);
  // Checked only after the path, the globals and the window are restored, so a failure here does
  // not disturb later tests.
  ASSERT_TRUE(opened);
  EXPECT_EQ(file_bytes(record), "1\n" + log_file + "\n");
}

}  // namespace
