/*
 * Checks where a log line goes and in what form: to standard error ending in \n, to a named file
 * ending in \r\n, and to an observer as bare text without the time. Tests log through log_channel
 * while standard error is captured, then line_texts strips the 24-character time and checks the
 * line ends, so that only the texts are compared. File name and observer are global settings,
 * which the fixture clears after each test, and the observer's texts go into one shared list
 * guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/vora-log.h"

namespace {

// Matches "Www Mmm dd hh:mm:ss yyyy" as asctime writes it, e.g.
// "Mon Dec  1 09:05:03 2026".
bool is_time_text(const std::string& text) {
  // A stands for a capital, a for a small letter, 9 for a digit and _ for the first place of the
  // day, blank or 1 to 3; the rest matches itself. In "Dec  1" the second blank meets _ and the 1
  // meets 9. Only the shape is checked, so a day 39 passes.
  static const std::string shape = "Aaa Aaa _9 99:99:99 9999";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = text[i];
    switch (shape[i]) {
      case 'A':
        if (c < 'A' || c > 'Z') return false;
        break;
      case 'a':
        if (c < 'a' || c > 'z') return false;
        break;
      case '9':
        if (c < '0' || c > '9') return false;
        break;
      case '_':
        if (c != ' ' && (c < '1' || c > '3')) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// The part of a log line after its time and blank, or "<no time>" when the
// line does not start with one.
std::string after_time(const std::string& line) {
  const size_t time_length = 24;
  // The length is tested first, so index 24 exists. A line of time and blank alone has 25
  // characters and gives an empty text.
  if (line.size() <= time_length || !is_time_text(line.substr(0, time_length)) ||
      line[time_length] != ' ') {
    return "<no time>" + line;
  }
  return line.substr(time_length + 1);
}

// Cuts the content at each terminator. The flag is only ever cleared, so the caller starts it as
// true: "a\r\nb" gives a and b with the flag false, while empty content gives no lines and leaves
// it alone.
std::vector<std::string> split_lines(const std::string& content, const std::string& end,
                                     bool& all_terminated) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t stop = content.find(end, start);
    if (stop == std::string::npos) {
      all_terminated = false;
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, stop - start));
    start = stop + end.size();
  }
  return lines;
}

// The texts of all lines, each checked for its time and terminator.
std::vector<std::string> line_texts(const std::string& content, const std::string& end) {
  bool all_terminated = true;
  std::vector<std::string> texts;
  for (const std::string& line : split_lines(content, end, all_terminated)) {
    texts.push_back(after_time(line));
  }
  EXPECT_TRUE(all_terminated) << content;
  return texts;
}

using texts = std::vector<std::string>;

// What the observer has seen, shared with the plain function it is installed as.
struct observed_texts {
  std::mutex lock;
  std::vector<std::string> texts;
};
observed_texts& observed() {
  static observed_texts instance;
  return instance;
}
void record_text(const char* text) {
  std::lock_guard<std::mutex> hold(observed().lock);
  observed().texts.emplace_back(text);
}

class Log : public testing::Test {
 protected:
  void SetUp() override {
    vora::create_log_lock();
    std::lock_guard<std::mutex> hold(observed().lock);
    observed().texts.clear();
  }
  void TearDown() override {
    // Done before folder_ is destroyed, so the log no longer names a file in it.
    vora::set_log_file("");
    vora::set_log_observer(nullptr);
  }
  orx::test::temp_folder folder_;
};

TEST_F(Log, LineIsTimeTagAndTextOnStandardError) {
  testing::internal::CaptureStderr();
  vora::log_channel("socket", true).log("sent %1% bytes to %2%", 5, std::string("peer"));
  EXPECT_EQ(line_texts(testing::internal::GetCapturedStderr(), "\n"),
            texts{"socket: sent 5 bytes to peer"});
}

TEST_F(Log, EmptyOrNullTagWritesTextAlone) {
  vora::set_log_observer(record_text);
  // The cast gives both list elements one type, which the loop needs to deduce the list.
  for (const char* tag : {"", static_cast<const char*>(nullptr)}) {
    testing::internal::CaptureStderr();
    vora::log_channel(tag, true).log("plain %1%", true);
    EXPECT_EQ(line_texts(testing::internal::GetCapturedStderr(), "\n"), texts{"plain 1"});
  }
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(observed().texts, (texts{"plain 1", "plain 1"}));
}

TEST_F(Log, FileGetsCrLfLinesAndObserverGetsTextWithoutTime) {
  std::string path = folder_ / "client.log";
  vora::set_log_file(path);
  vora::set_log_observer(record_text);
  testing::internal::CaptureStderr();
  vora::log_channel("thread", true).log("first");
  vora::log_channel("thread", false).log("second %1%", -3);
  // From here the outlets go one by one: the third line misses the file, the fourth the observer
  // too.
  vora::set_log_file("");
  vora::log_channel("thread", true).log("not in the file");
  vora::set_log_observer(nullptr);
  vora::log_channel("thread", true).log("not observed");
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(line_texts(orx::test::read_binary_file(path), "\r\n"),
            (texts{"thread: first", "thread: second -3"}));
  EXPECT_EQ(observed().texts,
            (texts{"thread: first", "thread: second -3", "thread: not in the file"}));
  EXPECT_EQ(line_texts(err, "\n"), (texts{"thread: first", "thread: second -3",
                                          "thread: not in the file", "thread: not observed"}));
}

TEST_F(Log, FileMovedOrRemovedBetweenLinesIsMadeAgainUnderItsName) {
  const std::string path = folder_ / "client.log";
  const std::string moved = folder_ / "client.old.log";
  vora::set_log_file(path);
  testing::internal::CaptureStderr();
  vora::log_channel("thread", true).log("first");
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  vora::log_channel("thread", true).log("second");
  EXPECT_EQ(line_texts(orx::test::read_binary_file(path), "\r\n"), texts{"thread: second"});
  ASSERT_EQ(std::remove(path.c_str()), 0);
  vora::log_channel("thread", true).log("third");
  EXPECT_EQ(line_texts(orx::test::read_binary_file(path), "\r\n"), texts{"thread: third"});
  vora::set_log_file("");
  ASSERT_EQ(std::remove(path.c_str()), 0);
  vora::log_channel("thread", true).log("after the name was cleared");
  testing::internal::GetCapturedStderr();
  // The moved file got nothing after the rename, so no line followed it to its new name.
  EXPECT_EQ(line_texts(orx::test::read_binary_file(moved), "\r\n"), texts{"thread: first"});
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Log, UnwritableFileIsSkippedButStandardErrorStillGetsTheLine) {
  vora::set_log_file(folder_ / "missing-folder/client.log");
  testing::internal::CaptureStderr();
  vora::log_channel("dialog", true).log("still here");
  EXPECT_EQ(line_texts(testing::internal::GetCapturedStderr(), "\n"), texts{"dialog: still here"});
}

// The observer may log itself (the chat pane's debug hook can): the text it
// was handed stays whole while the nested line is written.
void log_from_observer(const char* text) {
  // Stops the recursion: the nested line calls this observer again, which then only records.
  thread_local bool nested = false;
  if (!nested) {
    nested = true;
    // Longer than the outer text, so a buffer shared by both lines would be overwritten while the
    // outer text is still to be recorded.
    vora::log_channel("inner", true).log("nested %1%", std::string(300, 'n'));
    nested = false;
  }
  record_text(text);
}

TEST_F(Log, ObserverThatLogsKeepsItsText) {
  vora::set_log_observer(log_from_observer);
  testing::internal::CaptureStderr();
  vora::log_channel("outer", true).log("first %1%", 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string nested = "inner: nested " + std::string(300, 'n');
  // The nested text is recorded first, because the outer call records only after its own logging;
  // standard error has the outer line first, as it was written before the observer ran.
  EXPECT_EQ(observed().texts, (texts{nested, "outer: first 1"}));
  EXPECT_EQ(line_texts(err, "\n"), (texts{"outer: first 1", nested}));
}

// Logs from the destructor of a thread-local object, which a thread runs as it
// ends, after the objects it made later (the log's own among them) are gone.
struct logs_when_destroyed {
  ~logs_when_destroyed() { vora::log_channel("thread", true).log("at thread exit %1%", 7); }
};

TEST_F(Log, LineLoggedAsTheThreadEndsIsWritten) {
  testing::internal::CaptureStderr();
  std::thread([] {
    // Must stand before the first log call: thread-local objects are destroyed in reverse order of
    // construction, so this one goes after those the call makes.
    thread_local logs_when_destroyed at_exit;
    (void)&at_exit;
    vora::log_channel("thread", true).log("running %1%", std::string(40, 'r'));
  }).join();
  EXPECT_EQ(line_texts(testing::internal::GetCapturedStderr(), "\n"),
            (texts{"thread: running " + std::string(40, 'r'), "thread: at thread exit 7"}));
}

TEST_F(Log, ConcurrentWritersWhileTheFileNameChangesWriteWholeLines) {
  const std::string file_a = folder_ / "a.log";
  const std::string file_b = folder_ / "b.log";
  constexpr int writers = 4;
  constexpr int lines_per_writer = 150;
  std::atomic<bool> writing{true};
  // Static, so that the lambda needs no capture and converts to a plain function; the initialiser
  // runs once, hence the reset below for repeated runs.
  static std::atomic<int> observed_calls{0};
  observed_calls = 0;
  vora::set_log_observer([](const char*) { observed_calls.fetch_add(1); });

  testing::internal::CaptureStderr();
  std::thread switcher([&] {
    // Bounded: stops when the writers are done.
    for (int round = 0; writing.load(); ++round) {
      // Rounds 0, 1 and 2 name file a, file b and no file, then the cycle starts again.
      vora::set_log_file(round % 3 == 0 ? file_a : round % 3 == 1 ? file_b : "");
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([w] {
      vora::log_channel channel("writer", true);
      for (int i = 0; i < lines_per_writer; ++i) {
        channel.log("thread %1% line %2% %3%", w, i, std::string(100, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Cleared only after the writers are joined, so the name keeps changing while they write; the
  // switcher cannot be joined before this.
  writing = false;
  switcher.join();
  std::string err = testing::internal::GetCapturedStderr();
  vora::set_log_observer(nullptr);

  // Every line written anywhere is one whole line of one writer, and each
  // writer's lines appear once on standard error.
  std::set<std::string> expected;
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < lines_per_writer; ++i) {
      expected.insert("writer: thread " + std::to_string(w) + " line " + std::to_string(i) + " " +
                      std::string(100, 'x'));
    }
  }
  for (const std::string& path : {file_a, file_b}) {
    // A file holds just the lines written while it was named, so each is checked for being whole,
    // not for being all there.
    for (const std::string& text : line_texts(orx::test::read_binary_file(path), "\r\n")) {
      EXPECT_EQ(expected.count(text), 1u) << text;
    }
  }
  texts echoed = line_texts(err, "\n");
  // The set finds a missing or broken line, the size a repeated one: 4 * 150 = 600 of each.
  EXPECT_EQ(std::set<std::string>(echoed.begin(), echoed.end()), expected);
  EXPECT_EQ(echoed.size(), expected.size());
  EXPECT_EQ(observed_calls.load(), writers * lines_per_writer);
}

}  // namespace
