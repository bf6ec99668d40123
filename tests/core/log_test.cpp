#include "vora-rpt/core/vora-log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/support/package_tools.h"

namespace {

const std::string time_pattern = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2} \d{4})";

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

std::vector<std::string> split_crlf_lines(const std::string& content, bool& all_terminated) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      all_terminated = false;
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class Log : public testing::Test {
 protected:
  void SetUp() override {
    vora::create_log_lock();
    std::lock_guard<std::mutex> hold(observed().lock);
    observed().texts.clear();
  }
  void TearDown() override {
    vora::set_log_file("");
    vora::set_log_observer(nullptr);
  }
  orx::test::temp_folder folder_;
};

TEST_F(Log, LineIsTimeTagAndTextOnStandardError) {
  testing::internal::CaptureStderr();
  vora::log_channel("socket", true).log("sent %1% bytes to %2%", 5, std::string("peer"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(time_pattern + " socket: sent 5 bytes to peer\n")))
      << err;
}

TEST_F(Log, EmptyOrNullTagWritesTextAlone) {
  vora::set_log_observer(record_text);
  for (const char* tag : {"", static_cast<const char*>(nullptr)}) {
    testing::internal::CaptureStderr();
    vora::log_channel(tag, true).log("plain %1%", true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(time_pattern + " plain 1\n"))) << err;
  }
  EXPECT_EQ(observed().texts, (std::vector<std::string>{"plain 1", "plain 1"}));
}

TEST_F(Log, FileGetsCrLfLinesAndObserverGetsTextWithoutTime) {
  std::string path = folder_.file("client.log");
  vora::set_log_file(path);
  vora::set_log_observer(record_text);
  testing::internal::CaptureStderr();
  vora::log_channel("thread", true).log("first");
  vora::log_channel("thread", false).log("second %1%", -3);
  vora::set_log_file("");
  vora::log_channel("thread", true).log("not in the file");
  vora::set_log_observer(nullptr);
  vora::log_channel("thread", true).log("not observed");
  std::string err = testing::internal::GetCapturedStderr();

  std::string content = orx::test::read_binary_file(path);
  EXPECT_TRUE(std::regex_match(content, std::regex(time_pattern + " thread: first\r\n" +
                                                   time_pattern + " thread: second -3\r\n")))
      << content;
  EXPECT_EQ(observed().texts, (std::vector<std::string>{"thread: first", "thread: second -3",
                                                        "thread: not in the file"}));
  EXPECT_NE(err.find(" thread: not observed\n"), std::string::npos) << err;
}

TEST_F(Log, UnwritableFileIsSkippedButStandardErrorStillGetsTheLine) {
  vora::set_log_file(folder_.file("missing-folder/client.log"));
  testing::internal::CaptureStderr();
  vora::log_channel("dialog", true).log("still here");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" dialog: still here\n"), std::string::npos) << err;
}

TEST_F(Log, ConcurrentWritersWhileTheFileNameChangesWriteWholeLines) {
  const std::string file_a = folder_.file("a.log");
  const std::string file_b = folder_.file("b.log");
  constexpr int writers = 4;
  constexpr int lines_per_writer = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> observed_calls{0};
  static std::atomic<int>* counter = nullptr;
  counter = &observed_calls;
  vora::set_log_observer([](const char*) { counter->fetch_add(1); });

  testing::internal::CaptureStderr();
  std::thread switcher([&] {
    // Bounded: stops when the writers are done.
    for (int round = 0; writing.load(); ++round) {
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
  writing = false;
  switcher.join();
  std::string err = testing::internal::GetCapturedStderr();
  vora::set_log_observer(nullptr);

  const std::regex line(time_pattern + " writer: thread [0-3] line \\d+ x{100}");
  for (const std::string& path : {file_a, file_b}) {
    bool all_terminated = true;
    std::vector<std::string> lines =
        split_crlf_lines(orx::test::read_binary_file(path), all_terminated);
    EXPECT_TRUE(all_terminated) << path;
    for (const std::string& text : lines) EXPECT_TRUE(std::regex_match(text, line)) << text;
  }
  std::istringstream err_lines(err);
  int echoed = 0;
  for (std::string text; std::getline(err_lines, text);) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++echoed;
  }
  EXPECT_EQ(echoed, writers * lines_per_writer);
  EXPECT_EQ(observed_calls.load(), writers * lines_per_writer);
}

}  // namespace
