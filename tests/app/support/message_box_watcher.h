// Answers every message box that shows up, on a thread of its own, by its
// caption, and remembers each box's caption and text.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/rich-view.h"
#include "vora-rpt/core/kstd-text.h"

namespace orx::test {

// Answers every message box that shows up: by its caption, with the command
// id given for it (else Cancel/No), and remembers each caption and text.
class message_box_watcher {
 public:
  struct seen_box {
    std::string caption;
    std::string text;
  };

  message_box_watcher() : thread_([this] { watch(); }) {}
  ~message_box_watcher() {
    stop_ = true;
    thread_.join();
  }

  void answer(const std::string& caption, WPARAM command_id) {
    std::lock_guard<std::mutex> hold(mutex_);
    answers_[caption] = command_id;
  }
  // For boxes whose caption has no answer of its own.
  void answer_others(WPARAM command_id) {
    std::lock_guard<std::mutex> hold(mutex_);
    other_answer_ = command_id;
  }
  std::vector<seen_box> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.clear();
  }

 private:
  static BOOL CALLBACK collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  }

  void watch() {
    while (!stop_) {
      std::vector<HWND> windows;
      EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
      for (HWND window : windows) {
        if (!IsWindowVisible(window) || answered_.count(window)) continue;
        char16_t caption[256] = {};
        GetWindowTextW(window, caption, 255);
        seen_box box{kstd::wide_to_utf8(caption), {}};
        if (rich_view* text = rich_view::find(GetDlgItem(window, message_box_text))) {
          box.text = kstd::wide_to_utf8(text->text());
        }
        WPARAM command = IDCANCEL;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          command = other_answer_;
          auto found = answers_.find(box.caption);
          if (found != answers_.end()) command = found->second;
          seen_.push_back(box);
        }
        answered_.insert(window);
        PostMessageW(window, WM_COMMAND, command, 0);
      }
      for (auto it = answered_.begin(); it != answered_.end();) it = IsWindow(*it) ? std::next(it) : answered_.erase(it);
      // Real time: the layer's Sleep would wait on a stopped test clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static constexpr int message_box_text = 1088;
  std::mutex mutex_;
  std::map<std::string, WPARAM> answers_;
  WPARAM other_answer_ = IDCANCEL;
  std::vector<seen_box> seen_;
  std::set<HWND> answered_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orx::test
