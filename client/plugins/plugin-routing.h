// Routing of session channels to plugins: the tables name <-> channel id,
// the dispatcher of each plugin in the session, and the backlog that keeps
// data for channel ids nobody has yet. Each dispatcher hands data to its
// plugin on the caller's thread, or through a queue thread of the plugin's
// own when its init asked for one.
#pragma once

#include "client/plugins/plugin.h"
#include "vora-rpt/core/vora-thread.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kstd {

// A queue between threads: push from any thread, pop waits. The semaphore
// starts at one, so the first pop on an empty queue waits a second time.
template <class T>
class que {
 public:
  que() : available_(0x7fffffff, 1) {}
  que(const que&) = delete;
  que& operator=(const que&) = delete;

  void push(T value) {
    std::lock_guard hold(mutex_);
    items_.push_back(std::move(value));
    available_.post();
  }
  T pop() {
    available_.wait();
    std::unique_lock hold(mutex_);
    while (items_.empty()) {
      hold.unlock();
      available_.wait();
      hold.lock();
    }
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  vora::semaphore available_;
  std::deque<T> items_;
};

}  // namespace kstd

namespace orx::plugins {

// Delivers queued messages to one plugin until it pops the empty string.
class plugin_queue_thread : public vora::thread {
 public:
  plugin_queue_thread(vora::object<kstd::que<std::string>> queue, vora::object<plugin> pin);
  ~plugin_queue_thread() override;
  void run() override;

 private:
  vora::object<kstd::que<std::string>> queue_;
  vora::object<plugin> pin_;
};

class plugin_dispatcher {
 public:
  explicit plugin_dispatcher(vora::object<plugin> pin);
  // Lets the queue thread finish what was queued before, and waits for it,
  // so the thread never outlives the dispatcher (nor runs into a freed library).
  virtual ~plugin_dispatcher();
  plugin_dispatcher(const plugin_dispatcher&) = delete;
  plugin_dispatcher& operator=(const plugin_dispatcher&) = delete;

  // Queued for the plugin's thread, or given to `data` here (the plugin
  // must be started). Failures drop the data.
  void deliver(const std::string& data);
  const vora::object<plugin>& pin() const { return pin_; }
  bool has_thread() const { return !queue_.empty(); }

 private:
  vora::object<kstd::que<std::string>> queue_;
  vora::object<plugin> pin_;
  std::unique_ptr<plugin_queue_thread> thread_;
};

// Sizes past which the backlog drops new data for ids nobody has.
struct backlog_limits {
  size_t channel_bytes = size_t{4} * 1024 * 1024;
  size_t channel_messages = 4096;
  size_t total_bytes = size_t{16} * 1024 * 1024;
};

// The routing tables. Every table access takes the global lock; plugins are
// called only after it is left.
class channel_router {
 public:
  explicit channel_router(backlog_limits limits = {}) : limits_(limits) {}

  // The plugin's channel id, -1 when it has none (or the name is null).
  int32_t channel_of(const char* plugin_name) const;
  // The plugin routed to id, empty when none.
  std::string plugin_on(int32_t id) const;
  void add_dispatcher(const std::string& plugin_name, vora::object<plugin_dispatcher> dispatcher);
  // Takes the plugin's routes and dispatcher out; its old channel id, if any.
  // The dispatcher comes back so the caller releases it outside the lock.
  std::optional<int32_t> remove(const std::string& plugin_name, vora::object<plugin_dispatcher>& dispatcher);
  // Routes the plugin to id (with create, also when it had no route yet)
  // and hands it the data the backlog kept for id, in order. The caller has
  // checked that the plugin is in the session.
  bool route(const std::string& plugin_name, int32_t id, bool create);
  // Data that arrived for channel id (not the control channel or the chat).
  void incoming(int32_t id, const std::string& data);

  // For tests: messages and bytes the backlog holds.
  size_t backlog_messages(int32_t id) const;
  size_t backlog_bytes() const;

 private:
  struct backlog_list {
    std::deque<std::string> messages;
    size_t bytes = 0;
    size_t dropped = 0;
    // Being handed to a dispatcher: new data queues behind it.
    bool draining = false;
  };
  // Hands the kept data of id to the dispatcher until none is left.
  void drain(int32_t id, const vora::object<plugin_dispatcher>& dispatcher);
  void keep(int32_t id, const std::string& data);

  backlog_limits limits_;
  std::map<std::string, int32_t> channels_;
  std::map<int32_t, std::string> names_;
  std::map<std::string, vora::object<plugin_dispatcher>> dispatchers_;
  std::map<int32_t, backlog_list> backlog_;
  size_t backlog_bytes_ = 0;
};

}  // namespace orx::plugins
