/*
 * Public calls become closures queued under a mutex, and a detached thread runs them between
 * rounds of libcurl work. A transfer enters running_ when its handle is added and leaves through
 * remove(), whether it completed or was cancelled. That map entry is the engine's ownership, and
 * without it a late resume or cancel does nothing.
 */
#include "platform/inet/curl_engine.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orx::platform::inet {

class curl_engine::state {
 public:
  state() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
  }

  void post(std::function<void()> command) {
    {
      std::lock_guard hold(mutex_);
      commands_.push_back(std::move(command));
    }
    // A wakeup sent while no poll is waiting makes the next one return at once, so a command
    // queued just after run_commands() does not sit out the 1000 ms.
    curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      run_commands();
      int running = 0;
      curl_multi_perform(multi_, &running);
      collect_finished();
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void add(std::shared_ptr<curl_transfer> transfer) {
    CURL* easy = transfer->easy();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      transfer->finished(CURLE_FAILED_INIT);
      return;
    }
    running_[easy] = std::move(transfer);
  }

  void resume(const std::shared_ptr<curl_transfer>& transfer) {
    if (running_.count(transfer->easy())) curl_easy_pause(transfer->easy(), CURLPAUSE_CONT);
  }

  void remove(const std::shared_ptr<curl_transfer>& transfer, CURLcode code) {
    auto found = running_.find(transfer->easy());
    if (found == running_.end()) return;
    std::shared_ptr<curl_transfer> held = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_, held->easy());
    held->finished(code);
  }

  void set_max_host_connections(long count) { curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, count); }

 private:
  void run_commands() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard hold(mutex_);
      // Swapping lets the commands run without the mutex, so one that posts again cannot deadlock;
      // its new command waits for the next round.
      due.swap(commands_);
    }
    for (auto& command : due) command();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto found = running_.find(message->easy_handle);
      if (found == running_.end()) continue;
      // The result is copied first because removing the handle invalidates the message.
      CURLcode code = message->data.result;
      std::shared_ptr<curl_transfer> done = found->second;
      remove(done, code);
    }
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> commands_;
  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<curl_transfer>> running_;  // engine thread only
};

curl_engine& curl_engine::instance() {
  static curl_engine* engine = new curl_engine;
  return *engine;
}

curl_engine::curl_engine() : state_(std::make_shared<state>()) {
  // The thread's copy of state_ keeps the raw pointers in posted commands valid, as run() never
  // returns to release it.
  std::thread([engine = state_] { engine->run(); }).detach();
}

void curl_engine::start(std::shared_ptr<curl_transfer> transfer) {
  state_->post([engine = state_.get(), transfer = std::move(transfer)]() mutable { engine->add(std::move(transfer)); });
}

void curl_engine::resume(const std::shared_ptr<curl_transfer>& transfer) {
  state_->post([engine = state_.get(), transfer] { engine->resume(transfer); });
}

void curl_engine::cancel(const std::shared_ptr<curl_transfer>& transfer) {
  state_->post([engine = state_.get(), transfer] { engine->remove(transfer, CURLE_ABORTED_BY_CALLBACK); });
}

void curl_engine::set_max_host_connections(long count) {
  state_->post([engine = state_.get(), count] { engine->set_max_host_connections(count); });
}

}  // namespace orx::platform::inet
