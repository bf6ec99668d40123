/*
 * Exercises the GUI log, which is off, writes to a file, or passes its lines to the library log.
 * rotate_gui_log_file opens the file target, optionally renaming the old file first;
 * set_gui_log_debug and set_gui_log_off switch away from it. The tests log through log_gui or
 * log_gui_string and then read the files back, or collect lines with an observer. The target is
 * shared by all threads, which the last test uses to rotate under load.
 */
#include "client/gui/gui-log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "vora-rpt/core/vora-log.h"

namespace {

// getline adds no empty entry after a final newline, so the vector's size is the number of lines
// and an empty file gives an empty vector.
std::vector<std::string> file_lines(const std::string& path) {
  std::istringstream text(orx::test::read_binary_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// The text after a "Www Mmm dd hh:mm:ss yyyy : " time, or "?" when the line
// does not start with one.
std::string timed_text(const std::string& line) {
  // A stands for a letter, 9 for a digit, _ for a space or digit, and other characters for
  // themselves. "Mon Jan  5 09:08:07 2024 : hi" matches all 27 positions and yields "hi".
  const std::string shape = "AAA AAA _9 99:99:99 9999 : ";
  if (line.size() < shape.size()) return "?";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    // The casts matter because isalpha and isdigit are undefined for negative char values.
    bool ok = shape[i] == 'A' ? std::isalpha(static_cast<unsigned char>(c)) != 0
            : shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(c)) != 0
            : shape[i] == '_' ? (c == ' ' || std::isdigit(static_cast<unsigned char>(c)) != 0)
                              : c == shape[i];
    if (!ok) return "?";
  }
  return line.substr(shape.size());
}

// The log target and observer outlive a single test, so TearDown resets both even after a failed
// assertion. It runs before the folder member is destroyed.
class GuiLog : public ::testing::Test {
 protected:
  void TearDown() override {
    set_gui_log_off();
    vora::set_log_observer(nullptr);
  }
  orx::test::temp_folder folder;
};

TEST_F(GuiLog, OffWritesNothingAndFileLinesAreTimedTrimmedAndFlushed) {
  std::string path = folder / "logfile.log";
  log_gui("before any target");
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::off);

  // An empty second name means that no earlier file is renamed.
  ASSERT_TRUE(rotate_gui_log_file(path, ""));
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::file);
  log_gui("  Starting GUI \r\n");
  log_gui_string(std::string("check gui"));
  log_gui("100% %s %n");  // never a format string

  // Flushed at once: readable while the file is still open.
  auto lines = file_lines(path);
  // Three lines, so the one logged before a target was set is dropped, not held back for later.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(timed_text(lines[0]), "Starting GUI") << lines[0];
  EXPECT_EQ(timed_text(lines[1]), "check gui");
  EXPECT_EQ(timed_text(lines[2]), "100% %s %n");

  set_gui_log_off();
  log_gui("after off");
  EXPECT_EQ(file_lines(path).size(), 3u);
}

TEST_F(GuiLog, RotationKeepsThePreviousFileAndAppends) {
  std::string path = folder / "logfile.log";
  std::string kept = folder / "1A2B_logfile.log";
  ASSERT_TRUE(rotate_gui_log_file(path, ""));
  log_gui("first run");
  // The old file is moved to the kept name before a new one is opened, so each run ends up alone
  // in its file.
  ASSERT_TRUE(rotate_gui_log_file(path, kept));
  log_gui("second run");
  ASSERT_EQ(file_lines(kept).size(), 1u);
  EXPECT_NE(file_lines(kept)[0].find("first run"), std::string::npos);
  ASSERT_EQ(file_lines(path).size(), 1u);
  EXPECT_NE(file_lines(path)[0].find("second run"), std::string::npos);

  // Without a rename the new lines are appended to what the file holds.
  ASSERT_TRUE(rotate_gui_log_file(path, ""));
  log_gui("third");
  EXPECT_EQ(file_lines(path).size(), 2u);
}

// A missing directory is not created. The later log_gui call must be harmless with no target.
TEST_F(GuiLog, AFileThatCannotBeOpenedLeavesTheLogOff) {
  EXPECT_FALSE(rotate_gui_log_file(folder / "missing/logfile.log", ""));
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::off);
  log_gui("nowhere");
}

// The observer is a plain function without a context argument, so it reaches the test's vector
// through this pointer. While it is null, lines are dropped.
std::vector<std::string>* observed_lines = nullptr;
void observe(const char* text) {
  if (observed_lines) observed_lines->push_back(text);
}

TEST_F(GuiLog, DebugModeWritesToTheLibraryLogOnTheDialogChannel) {
  std::vector<std::string> seen;
  observed_lines = &seen;
  vora::set_log_observer(observe);
  std::string path = folder / "logfile.log";
  ASSERT_TRUE(rotate_gui_log_file(path, ""));
  set_gui_log_debug();  // closes the file
  EXPECT_EQ(current_gui_log_mode(), gui_log_mode::debug);
  log_gui(" logoff event ");
  log_gui("%1% stays");
  // Both are cleared before seen goes out of scope; a later log line would otherwise be pushed
  // into a destroyed vector.
  vora::set_log_observer(nullptr);
  observed_lines = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog: logoff event", "dialog: %1% stays"}));
  // The file was created by the rotation, but both lines came after the switch to debug mode.
  EXPECT_TRUE(file_lines(path).empty());
}

// Lines written from several threads while the file is rotated are whole
// lines in one of the two files, none lost between them.
TEST_F(GuiLog, LinesFromThreadsSurviveRotationWhole) {
  std::string path = folder / "logfile.log";
  ASSERT_TRUE(rotate_gui_log_file(path, ""));
  constexpr int writers = 4, per_writer = 300, rotations = 20;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([w, &started] {
      // Rotation begins only once all four writers have counted themselves in, so that writing and
      // rotating overlap.
      ++started;
      for (int i = 0; i < per_writer; ++i)
        log_gui_string("writer " + std::to_string(w) + " line " + std::to_string(i));
    });
  }
  while (started < writers) std::this_thread::yield();
  // Each rotation gets its own kept name; reusing one would endanger lines already moved there.
  for (int r = 0; r < rotations; ++r)
    ASSERT_TRUE(rotate_gui_log_file(path, folder / ("kept" + std::to_string(r))));
  for (auto& t : threads) t.join();
  set_gui_log_off();

  // Every file in the folder is counted, the current log and the kept ones, and together they must
  // hold 4 * 300 = 1200 lines.
  std::size_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    for (const auto& line : file_lines(entry.path().string())) {
      std::string text = timed_text(line);
      // rfind with position 0 tests only the prefix. A torn line fails here, because timed_text
      // gives "?" or the text starts elsewhere.
      EXPECT_EQ(text.rfind("writer ", 0), 0u) << line;
      EXPECT_NE(text.find(" line "), std::string::npos) << line;
      ++total;
    }
  }
  EXPECT_EQ(total, std::size_t(writers * per_writer));
}

}  // namespace
