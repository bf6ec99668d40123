// The plugin manager and its download window, in this process: window
// messages drive it as the downloader, the check threads and the buttons
// do; packages come from the test relay's download sub-channel.
#include "client/app/app_resources.h"
#include "client/plugins/plugin-manager.h"
#include "tests/plugins/support/plugin_fixture.h"
#include "tests/plugins/support/relay_downloads.h"
#include "tests/support/automation_rows.h"
#include "vora-rpt/core/vora-packetize.h"

#include <commctrl.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace orx::test {
namespace {

namespace dw = plugins::download_window;
using namespace std::chrono_literals;

// The expected shift is the smallest that brings the total down to 16384 or less. 16385 needs 1,
// while 32769 still gets by with 1 because the dropped bit leaves exactly 16384. 100000000 needs
// 13, since a shift of 12 leaves 24414 and 13 leaves 12207.
TEST(DownloadProgress, ShiftTable) {
  const std::pair<uint64_t, int> rows[] = {{0, 0},      {16384, 0},         {16385, 1}, {32768, 1},
                                           {32769, 1},  {65537, 2},  {100000000, 13},  {uint64_t{1} << 40, 26}};
  for (auto [total, shift] : rows) EXPECT_EQ(plugins::progress_shift(total), shift) << total;
}

// A size counts only when the whole text is decimal digits and the value lies between 1 and the
// limit, both included. Leading zeros are fine, but a sign, a space or a trailing letter voids it.
// The 23-digit row does not fit 64 bits and must give no value rather than a wrapped one.
TEST(DownloadProgress, SizeTable) {
  const std::string limit = std::to_string(plugins::max_package_size);
  const std::pair<std::string, std::optional<uint64_t>> rows[] = {
      {"", std::nullopt},    {"0", std::nullopt},  {"-5", std::nullopt}, {"12x", std::nullopt},
      {" 12", std::nullopt}, {"1", 1},             {"007", 7},           {limit, plugins::max_package_size},
      {std::to_string(plugins::max_package_size + 1), std::nullopt},     {"99999999999999999999999", std::nullopt}};
  for (const auto& [text, size] : rows) {
    plugins::plugin_module entry({{"size", text}});
    EXPECT_EQ(plugins::package_size(entry), size) << '"' << text << '"';
  }
}

// The downloader calls its sink on the poller with the global lock held: the
// sink posts to the window and returns, whatever the window's thread does.
TEST(DownloadSink, PostsWithoutWaitingForTheWindowsThread) {
  start_library_once();
  // The window belongs to this thread, so a message sent to it from the poller would have to wait
  // until this thread serves messages.
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  auto map = std::make_shared<plugins::download_map>();
  map->add("t", window, WM_USER + 105);
  vora::object<vora::SRDownloaderSink> sink(new plugins::download_sink(map));
  std::thread poller([&] {
    // The poller holds the global lock through all four calls, as the real caller does. A sink
    // that sent instead of posting would block here while this thread sits in join, and the test
    // would hang.
    vora::global_guard hold;
    sink->data("t", "abc");
    // A ticket that was never added to the map must neither post a message nor create a record.
    sink->data("unknown", "zz");
    sink->data("t", "de");
    sink->done("t");
  });
  poller.join();  // this thread never looked at its messages meanwhile
  std::vector<LPARAM> posted;
  MSG message;
  while (PeekMessageA(&message, window, WM_USER + 105, WM_USER + 105, PM_REMOVE)) posted.push_back(message.lParam);
  // Each data call posts the length of its own piece, not a running sum, and done posts 0: "abc"
  // gives 3, "de" gives 2. The unknown ticket's two bytes would show up as an extra 2.
  EXPECT_EQ(posted, (std::vector<LPARAM>{3, 2, 0}));
  std::optional<plugins::download_record> record = map->take("t");
  ASSERT_TRUE(record);
  // The bytes travel through the map and only their count through the message, so both pieces must
  // be joined here in order of arrival.
  EXPECT_EQ(record->data, "abcde");
  EXPECT_EQ(record->status_text, "Done");
  EXPECT_FALSE(map->take("unknown"));
  DestroyWindow(window);
}

// Runs the manager on the test's own thread, with no relay attached. A started transfer therefore
// gets no data, and these tests wait for state_transferring where the relay tests wait for
// state_unpacked.
class DownloadWindow : public plugin_fixture {
 protected:
  void SetUp() override {
    plugin_fixture::SetUp();
    register_app_resources();
    // The manager is built on the fixture's host, so the base SetUp has to run first.
    manager = std::make_unique<plugins::plugin_manager>(*host);
  }
  void TearDown() override {
    // Reverse order of SetUp: the manager goes while the host it was given still exists.
    manager.reset();
    site.downloader = {};
    plugin_fixture::TearDown();
  }

  // Runs this thread's messages (the window's, and those other threads send)
  // until done says so; false when the time ran out.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so a condition that already holds succeeds without
    // serving any message. Once it holds, nothing more is dispatched after the current batch, and
    // a test can change the list before the window acts again.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      if (!done()) Sleep(2);
    }
    return true;
  }

  // The relay's list entry of a package: its header, size and ticket.
  static std::map<std::string, std::string> offer(const std::string& bytes, const std::string& ticket) {
    // Only the header is read; the null third argument leaves the payload out. The size added
    // below is that of the whole package, header included, because that is what the transfer
    // delivers.
    std::map<std::string, std::string> header;
    vora::kv_load_content(bytes, header, nullptr);
    header["size"] = std::to_string(bytes.size());
    header["download_ticket"] = ticket;
    header["auto_dl"] = "true";
    return header;
  }
  // Appends an entry as the server's list would supply it and puts it straight into a state. The
  // default, state_selected, is the one start() picks up; state_listed entries are only shown.
  plugins::plugin_module& list_entry(std::map<std::string, std::string> header, int state = plugins::state_selected) {
    host->plugin_list().push_back(plugins::plugin_module::from_server_entry(std::move(header)));
    host->plugin_list().back().set_state(state);
    return host->plugin_list().back();
  }
  int state_of(size_t index) const { return host->plugin_list().at(index).state(); }
  // Compares the whole line, while count_noted compares only the beginning. A trailing space in a
  // prefix, as in "download t-fine ", ends the ticket there, so a longer ticket would not be
  // counted too.
  bool noted(const std::string& line) {
    auto notes = site.notes();
    return std::find(notes.begin(), notes.end(), line) != notes.end();
  }
  int count_noted(const std::string& prefix) {
    auto notes = site.notes();
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [&](const std::string& note) {
      return note.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // Posted, not sent: nothing starts until the test pumps messages.
  void start() { PostMessageA(manager->window(), dw::start_downloads, 0, 0); }
  // A package with an incompressible file, so the transfer takes several blocks.
  std::string big_package(const std::string& name, size_t padding) {
    std::string noise(padding, '\0');
    // A fixed seed gives the same bytes on every run, so package sizes and block counts do not
    // vary between runs.
    std::mt19937 random(7);
    for (char& byte : noise) byte = static_cast<char>(random());
    return make_package({{"name", name}, {"version", "1.0"}, {"lib", ".so"}}, "pkg_" + name,
                        {{name + ".so", read_binary_file(test_plugin_path("good"))}, {"noise.bin", noise}});
  }
  std::string row_text(int row, int column) {
    char buffer[128] = {};
    LVITEMA item{};
    // Column 0 is the item itself, and the others are its subitems. The list copies the text into
    // the buffer given here, cut to 127 characters and the closing zero.
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    SendDlgItemMessageA(manager->window(), dw::list_id, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                        reinterpret_cast<LPARAM>(&item));
    return buffer;
  }

  std::unique_ptr<plugins::plugin_manager> manager;
};

TEST_F(DownloadWindow, ListRowsShowTheEntries) {
  // The three entries cover the choices a row makes: visible_name wins over name when present, and
  // the third column reads "Start" for auto_start, "Download" for auto_dl and nothing when neither
  // is set.
  list_entry({{"name", "desktop"}, {"visible_name", "Desktop"}, {"version", "2.1"}, {"size", "1234"},
              {"auto_start", "true"}},
             plugins::state_listed);
  list_entry({{"name", "files"}, {"version", "1.0"}, {"size", "99"}, {"auto_dl", "true"}}, plugins::state_listed);
  list_entry({{"name", "audio"}, {"version", "0.9"}, {"size", "5"}}, plugins::state_listed);
  manager->fill_list();
  EXPECT_EQ(SendDlgItemMessageA(manager->window(), dw::list_id, LVM_GETITEMCOUNT, 0, 0), 3);
  const std::vector<std::vector<std::string>> rows = {
      {"Desktop", "2.1", "Start", "1234"}, {"files", "1.0", "Download", "99"}, {"audio", "0.9", "", "5"}};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(row_text(row, column), rows[row][column]) << row << "," << column;
  // The automation interface reads the same rows (selection flag, then the columns).
  const auto rows_seen = answer_rows("rows " + window_number(GetDlgItem(manager->window(), dw::list_id)));
  ASSERT_EQ(rows_seen.size(), 3u);
  for (int row = 0; row < 3; ++row) {
    std::vector<std::string> expected = {"0"};
    expected.insert(expected.end(), rows[row].begin(), rows[row].end());
    EXPECT_EQ(rows_seen[row], expected) << row;
  }
  char caption[64] = {};
  GetWindowTextA(manager->window(), caption, sizeof caption);
  EXPECT_STREQ(caption, "Downloading plugins ...");
  EXPECT_FALSE(IsWindowVisible(manager->window()));
}

TEST_F(DownloadWindow, StoredCopyIsUsedWithoutATransfer) {
  const std::string bytes = package_of("good", "stored");
  {
    // The temporary module only puts the package into the store. It is gone before the entry is
    // listed, so the manager has to find the stored copy by itself.
    plugins::plugin_module stored = plugins::plugin_module::from_bytes(bytes);
    ASSERT_TRUE(stored.store_package());
  }
  list_entry(offer(bytes, "never-fetched"));
  start();
  // The state alone is not enough to wait for: busy() must be false too before the progress bar
  // and the window can be expected to be gone.
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));
  EXPECT_TRUE(noted("command module_plugin_load"));
  EXPECT_EQ(count_noted("download "), 0);
  // The own progress jumped by the entry's size to its end: the bar is gone.
  EXPECT_FALSE(manager->has_progress(0));
  EXPECT_FALSE(IsWindowVisible(manager->window()));
}

TEST_F(DownloadWindow, EntriesRefusedForTheirSizeNeverReachTheRelayAndTheNextOneStarts) {
  const std::string limit_plus_one = std::to_string(plugins::max_package_size + 1);
  for (const std::string& size : {std::string("0"), limit_plus_one, std::string("12k")}) {
    // The name takes the first two characters of the size to stay distinct. Entries of the same
    // name wait for each other, which would hide what is tested here.
    auto header = offer(package_of("good", "sized" + size.substr(0, 2)), "t-" + size);
    // offer() has filled in the true size; this replaces it with the bad one.
    header["size"] = size;
    list_entry(header);
  }
  list_entry(offer(package_of("good", "fine"), "t-fine"));
  start();
  // One start message serves the whole list: each refused entry has to hand over to the next for
  // the fourth to get this far.
  ASSERT_TRUE(pump_until([&] { return state_of(3) == plugins::state_transferring; }));
  for (size_t index = 0; index < 3; ++index) EXPECT_EQ(state_of(index), plugins::state_failed) << index;
  EXPECT_EQ(count_noted("download "), 1);
  EXPECT_EQ(count_noted("download t-fine "), 1);
}

TEST_F(DownloadWindow, SizesAddUpBeyondThirtyTwoBits) {
  // Nine packages at the limit: 2.25 GiB in all.
  for (int i = 0; i < 9; ++i)
    list_entry({{"name", "large" + std::to_string(i)}, {"version", "1.0"},
                {"size", std::to_string(plugins::max_package_size)}, {"download_ticket", "t" + std::to_string(i)}});
  // One factor is widened to 64 bits before multiplying. The product, 2415919104, is above
  // 2147483647, the largest signed 32-bit value.
  const uint64_t total = 9 * uint64_t{plugins::max_package_size};
  start();
  ASSERT_TRUE(pump_until([&] { return !site.sent_data().empty(); }));
  const int shift = plugins::progress_shift(total);
  // With wParam FALSE the bar returns its upper limit. Here the shift is 18, as 17 would leave
  // 18432, so the limit is 9216.
  EXPECT_EQ(static_cast<uint64_t>(SendMessageA(manager->progress_bar(0), PBM_GETRANGE, FALSE, 0)), total >> shift);
  // The peer reads 32-bit values: the total goes over halved.
  std::string payload = site.sent_data().front().second.substr(std::string("module_plugin_download ").size());
  // The starting -7 tells a done value of 0 that was really read from one that was never filled
  // in.
  int32_t sent_total = 0, sent_done = -7;
  vora::packet_pop(payload, sent_total, sent_done);
  // Half of 2415919104 is 1207959552, which fits a signed 32-bit value.
  EXPECT_EQ(sent_total, static_cast<int32_t>(total / 2));
  EXPECT_EQ(sent_done, 0);
  // No check thread outlives the test: the first entry's ends in its transfer.
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_transferring && manager->active_checks() == 0; }));
}

// Entries of one name are fetched one at a time, even when their versions differ. The second keeps
// state_selected and gets no check thread, and the manager still counts as busy.
TEST_F(DownloadWindow, ASecondEntryOfTheSameNameWaitsWhileTheFirstIsFetched) {
  list_entry(offer(package_of("good", "twin", "1.0"), "t-one"));
  list_entry(offer(package_of("good", "twin", "2.0"), "t-two"));
  start();
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_transferring; }));
  EXPECT_EQ(state_of(1), plugins::state_selected);
  EXPECT_EQ(manager->active_checks(), 0);
  EXPECT_TRUE(manager->busy());
  EXPECT_EQ(count_noted("download t-two"), 0);
}

TEST_F(DownloadWindow, PeerProgressGetsABarOfItsOwnUntilMinusOne) {
  std::string report;
  // Values are popped in the reverse order of pushing, so done goes in first and total second. At
  // shift 13 the bar shows 6103 of 12207.
  vora::packet_push(report, int32_t{50000000}, int32_t{100000000});
  manager->on_peer_progress(report);
  HWND bar = manager->progress_bar(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(IsWindowVisible(manager->window()));
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100000000 >> 13);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50000000 >> 13);

  // A hostile value stays inside the bar's range.
  std::string beyond;
  // Only -1 in both values ends the report. Another negative done with a valid total is clamped to
  // position 0, and the bar stays.
  vora::packet_push(beyond, int32_t{-7}, int32_t{100000000});
  manager->on_peer_progress(beyond);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 0);

  std::string end;
  // The end mark destroys the peer's bar, and as no other bar is left the window hides as well.
  vora::packet_push(end, int32_t{-1}, int32_t{-1});
  manager->on_peer_progress(end);
  EXPECT_FALSE(manager->has_progress(1));
  EXPECT_FALSE(IsWindow(bar));
  EXPECT_FALSE(IsWindowVisible(manager->window()));
}

TEST_F(DownloadWindow, ACheckWhoseEntryVanishedIsDroppedAndTheNextStarts) {
  list_entry(offer(package_of("good", "first"), "t-first"));
  start();
  // The wait ends as soon as a check is counted. No message is served between here and clear(), so
  // the window cannot handle the result while the entry still exists.
  ASSERT_TRUE(pump_until([&] { return manager->active_checks() == 1; }));
  // The list is rebuilt while the check runs (a new session, say).
  host->plugin_list().clear();
  list_entry(offer(package_of("good", "second"), "t-second"));
  // There is no second start(): the end of the orphaned check has to move the manager on to the
  // new entry.
  ASSERT_TRUE(pump_until([&] { return count_noted("download t-second") == 1; }));
  EXPECT_EQ(state_of(0), plugins::state_transferring);
  EXPECT_EQ(count_noted("download t-first"), 0);
}

class RelayDownloads : public DownloadWindow {
 protected:
  void SetUp() override {
    DownloadWindow::SetUp();
    // The relay's downloader writes into the host's own download map, the one the manager reads,
    // so the host must exist before it.
    relay = std::make_unique<relay_downloads>(host->download_map_handle());
    site.downloader = relay->downloader;
  }
  void TearDown() override {
    // The site lets go of the downloader before the relay is destroyed, and both go before the
    // manager and the host.
    site.downloader = {};
    relay.reset();
    DownloadWindow::TearDown();
  }
  std::string relay_log() { return relay->relay.command("log"); }

  std::unique_ptr<relay_downloads> relay;
};

TEST_F(RelayDownloads, MissingCopyIsDownloadedCheckedLoadedAndQueued) {
  const std::string bytes = package_of("good", "good");  // the library answers to "good" only
  relay->serve("ticket-fetched", bytes);
  list_entry(offer(bytes, "ticket-fetched"));
  start();
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));
  EXPECT_TRUE(noted("command module_plugin_load"));
  // A finished transfer must leave no ticket behind in the map.
  EXPECT_EQ(host->downloads().tickets().size(), 0u);
  // The package went into the store, so the next session needs no transfer.
  EXPECT_FALSE(host->plugin_list()[0].value("path_package").empty());
  const std::string served = relay->relay.command("wait download_served 1 10");
  EXPECT_THAT(served, ::testing::HasSubstr("\"bytes\":" + std::to_string(bytes.size())));
  EXPECT_THAT(served, ::testing::HasSubstr("\"outcome\":\"complete\""));
  // What the command processor does with "module_plugin_load": the library loads.
  host->update_plugins();
  EXPECT_EQ(state_of(0), plugins::state_loaded);
}

TEST_F(RelayDownloads, TransferErrorsEndTheEntrySilently) {
  const std::string bytes = package_of("good", "sizes");
  relay->serve("short", bytes);
  relay->serve("long", bytes);
  struct row {
    const char* ticket;
    int64_t size_change;
  };
  // Not on the relay; one byte fewer than the file (an overrun); one more (short at the end).
  for (const row& each : {row{"absent", 0}, row{"short", -1}, row{"long", 1}}) {
    SCOPED_TRACE(each.ticket);
    // Each round starts with an empty list, so index 0 is that round's entry and not an earlier
    // failed one.
    host->plugin_list().clear();
    auto header = offer(bytes, each.ticket);
    // For a package of 5000 bytes, "short" announces 4999 and the last byte is one too many, while
    // "long" announces 5001 and the transfer ends one byte early. Both must fail like the ticket
    // the relay does not know.
    header["size"] = std::to_string(static_cast<int64_t>(bytes.size()) + each.size_change);
    list_entry(header);
    start();
    ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_failed && !manager->busy(); }));
    EXPECT_EQ(count_noted("box "), 0);
    EXPECT_EQ(host->downloads().tickets().size(), 0u);
  }
  EXPECT_FALSE(noted("command module_plugin_load"));
}

TEST_F(RelayDownloads, CancelDuringAHeldTransferReturnsTheEntryAndApplyFetchesItAgain) {
  const std::string bytes = big_package("held", 60000);
  relay->serve("ticket-held", bytes);
  relay->relay.command("block 4096");
  // The relay stops after two blocks of 4096 bytes, which gives the cancel a fixed point to act
  // at.
  relay->relay.command("download hold 8192");
  list_entry(offer(bytes, "ticket-held"));
  start();
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_transferring; }));
  relay->relay.command("wait download_held 1 10");
  ASSERT_TRUE(IsWindowVisible(manager->window()));
  // The own bar is control 1002, its range the total shifted into 16 bits.
  HWND own = manager->progress_bar(0);
  ASSERT_EQ(own, GetDlgItem(manager->window(), dw::progress_id));
  const int shift = plugins::progress_shift(bytes.size());
  EXPECT_EQ(static_cast<size_t>(SendMessageA(own, PBM_GETRANGE, FALSE, 0)), bytes.size() >> shift);
  // The relay has sent the bytes by now, but the bar moves only when this thread handles the
  // posted messages, so the position has to be pumped for.
  ASSERT_TRUE(pump_until([&] { return SendMessageA(own, PBM_GETPOS, 0, 0) == (8192 >> shift); }));
  EXPECT_EQ(answer_rows("progress " + window_number(own)),
            (std::vector<std::vector<std::string>>{
                {std::to_string(8192 >> shift), "0", std::to_string(bytes.size() >> shift)}}));

  // Sent on the window's own thread, so the cancel is complete on return and the checks below need
  // no pumping.
  SendMessageA(manager->window(), WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(state_of(0), plugins::state_listed);
  EXPECT_FALSE(manager->busy());
  EXPECT_FALSE(IsWindowVisible(manager->window()));
  const std::string served = relay->relay.command("wait download_served 1 10");
  EXPECT_THAT(served, ::testing::HasSubstr("\"outcome\":\"cancelled\""));
  EXPECT_THAT(served, ::testing::HasSubstr("\"bytes\":8192"));

  // The hold is lifted before Apply so that the second transfer can run to its end.
  relay->relay.command("download release");
  SendMessageA(manager->window(), WM_COMMAND, IDOK, 0);
  // Apply only marks the entry as selected again; the fetch itself happens in the pump that
  // follows.
  EXPECT_EQ(state_of(0), plugins::state_selected);
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));
  EXPECT_THAT(relay->relay.command("wait download_served 2 10"), ::testing::HasSubstr("\"outcome\":\"complete\""));
}

TEST_F(RelayDownloads, ATransferWhoseEntryVanishedIsCancelledAndTheNextStarts) {
  const std::string old_bytes = big_package("gone", 60000);
  const std::string new_bytes = package_of("good", "next");
  relay->serve("t-gone", old_bytes);
  relay->serve("t-next", new_bytes);
  relay->relay.command("block 4096");
  relay->relay.command("download hold 4096");
  list_entry(offer(old_bytes, "t-gone"));
  start();
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_transferring; }));
  relay->relay.command("wait download_held 1 10");
  // The session ended and a new list came; the old transfer still sends.
  host->plugin_list().clear();
  list_entry(offer(new_bytes, "t-next"));
  // Released only after the list was replaced, so the rest of the old data arrives for a ticket
  // that no entry has any more. That arrival makes the manager cancel it and go on, again without
  // a new start().
  relay->relay.command("download release");
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));
  EXPECT_TRUE(noted("cancel t-gone"));
  // The note shows that the manager asked for the cancel, the relay's log that the request arrived
  // there.
  EXPECT_THAT(relay_log(), ::testing::HasSubstr("\"kind\":\"download_cancel\""));
}

TEST_F(RelayDownloads, ProgressReachesThePeerInStepsAndEndsWithMinusOne) {
  const std::string bytes = big_package("reported", 150000);
  relay->serve("t-reported", bytes);
  // Blocks far enough apart that each one is counted before the transfer ends.
  relay->relay.command("download pace 0.05");
  list_entry(offer(bytes, "t-reported"));
  start();
  ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));

  std::vector<std::pair<int32_t, int32_t>> reports;  // total, done
  for (auto [channel, text] : site.sent_data()) {
    const std::string word = "module_plugin_download ";
    // Progress goes out on channel -1 under this word; whatever else was sent is skipped.
    if (channel != -1 || text.compare(0, word.size(), word) != 0) continue;
    std::string payload = text.substr(word.size());
    int32_t total = 0, done = 0;
    vora::packet_pop(payload, total, done);
    reports.emplace_back(total, done);
  }
  const auto size = static_cast<int32_t>(bytes.size());
  // The end goes out when the transfer ends and again after its check.
  const auto end = std::make_pair(-1, -1);
  // Fatal on failure, because back() below needs a non-empty list.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.back(), end);
  while (!reports.empty() && reports.back() == end) reports.pop_back();
  // The first report announces the full size with nothing done, before any step is due.
  EXPECT_EQ(reports.front(), std::make_pair(size, 0));
  EXPECT_GE(reports.size(), 3u);
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, size);
    // A report goes out only when more than 30000 bytes have come since the last one: after 0 the
    // next is at 30001 or later, and the one after that at 60002 or later.
    EXPECT_GT(reports[i].second - reports[i - 1].second, 30000);
    EXPECT_LE(reports[i].second, size);
  }
}

TEST_F(RelayDownloads, NoReportsFromTheDeskSideOrToAnOldPeer) {
  const std::string bytes = big_package("quiet", 70000);
  relay->serve("t-quiet", bytes);
  for (int round = 0; round < 2; ++round) {
    // Round 0 is the desk side with a current peer, round 1 the client with an old one, so each
    // round has just one reason to stay quiet.
    site.client = round == 1;
    site.old_peer = round == 1;
    host->plugin_list().clear();
    list_entry(offer(bytes, "t-quiet"));
    start();
    ASSERT_TRUE(pump_until([&] { return state_of(0) == plugins::state_unpacked && !manager->busy(); }));
  }
  // Nothing clears the sent data between the rounds, so this one check covers both.
  EXPECT_TRUE(site.sent_data().empty());
}

}  // namespace
}  // namespace orx::test
