/*
 * Passes data arriving on a channel id to the plugin routed there, directly or through a queue
 * thread, and keeps it while no dispatcher can take it. The way in is incoming, which goes from id
 * to name to dispatcher; a later route call drains what was kept. The tables and the backlog share
 * the global lock, and dispatcher handles are copied out under it so that plugin code runs after
 * its release. An exception from a plugin costs that one message.
 */
#include "client/plugins/plugin-routing.h"

#include "client/plugins/plugin-log.h"

namespace orx::plugins {
namespace {

// The first bytes of unrouted data for the log, control bytes shown as dots.
std::string log_preview(const std::string& data) {
  std::string preview = data.substr(0, 10);
  // Without the cast, a signed char would hold byte 0x80 as -128 and become a dot; as unsigned it
  // is 128 and stays.
  for (char& c : preview)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return preview;
}

// get(true) throws when the plugin is not started; both callers catch that and the message is
// dropped.
void deliver_to(const plugin& pin, const std::string& data) {
  pin.get(true)->data(data.data(), static_cast<int>(data.size()));
}

}  // namespace

plugin_queue_thread::plugin_queue_thread(vora::object<kstd::que<std::string>> queue, vora::object<plugin> pin)
    : vora::thread(false), queue_(std::move(queue)), pin_(std::move(pin)) {}

// Waits here, while queue_ and pin_ still exist, because run uses both.
plugin_queue_thread::~plugin_queue_thread() { synchronize(); }

void plugin_queue_thread::run() {
  plugin_log.log("running queue thread for plugin %1%", pin_->get_name());
  for (;;) {
    std::string message = queue_->pop();
    if (message.empty()) break;
    try {
      deliver_to(*pin_.get(), message);
    } catch (...) {
    }
  }
}

plugin_dispatcher::plugin_dispatcher(vora::object<plugin> pin) : pin_(std::move(pin)) {
  if (pin_->library()->own_thread()) {
    queue_ = vora::object<kstd::que<std::string>>(new kstd::que<std::string>);
    thread_ = std::make_unique<plugin_queue_thread>(queue_, pin_);
    thread_->detach();
  } else {
    plugin_log.log("dispatcher (no thread) for plugin %1%", pin_->get_name());
  }
}

// The empty string must be pushed before thread_ is reset: the thread's destructor waits for run,
// which would otherwise stay blocked in pop.
plugin_dispatcher::~plugin_dispatcher() {
  if (!queue_.empty()) {
    try {
      queue_->push(std::string());
    } catch (...) {
    }
  }
  thread_.reset();
}

void plugin_dispatcher::deliver(const std::string& data) {
  try {
    if (!queue_.empty()) {
      queue_->push(data);
    } else {
      deliver_to(*pin_.get(), data);
    }
  } catch (...) {
  }
}

int32_t channel_router::channel_of(const char* plugin_name) const {
  if (plugin_name == nullptr) return -1;
  vora::global_guard hold;
  auto found = channels_.find(plugin_name);
  return found == channels_.end() ? -1 : found->second;
}

std::string channel_router::plugin_on(int32_t id) const {
  vora::global_guard hold;
  auto found = names_.find(id);
  return found == names_.end() ? std::string() : found->second;
}

void channel_router::add_dispatcher(const std::string& plugin_name, vora::object<plugin_dispatcher> dispatcher) {
  // Declared before the guard, so a replaced dispatcher is destroyed after the lock is left; its
  // destructor may wait for a plugin that needs the lock.
  vora::object<plugin_dispatcher> replaced;
  vora::global_guard hold;
  replaced = std::exchange(dispatchers_[plugin_name], std::move(dispatcher));
}

std::optional<int32_t> channel_router::remove(const std::string& plugin_name,
                                              vora::object<plugin_dispatcher>& dispatcher) {
  vora::global_guard hold;
  std::optional<int32_t> old_id;
  if (auto found = channels_.find(plugin_name); found != channels_.end()) {
    old_id = found->second;
    names_.erase(found->second);
    channels_.erase(found);
  }
  if (auto found = dispatchers_.find(plugin_name); found != dispatchers_.end()) {
    dispatcher = std::move(found->second);
    dispatchers_.erase(found);
  }
  return old_id;
}

bool channel_router::route(const std::string& plugin_name, int32_t id, bool create) {
  int32_t old_id = -1;
  {
    vora::global_guard hold;
    auto found = channels_.find(plugin_name);
    if (found == channels_.end() && !create) return false;
    if (found != channels_.end()) old_id = found->second;
  }
  plugin_log.log("Routing plugin %1% from channel %2% to %3%", plugin_name, old_id, id);
  vora::object<plugin_dispatcher> dispatcher;
  {
    vora::global_guard hold;
    if (auto found = channels_.find(plugin_name); found != channels_.end()) {
      // The id may have been taken over since. With A on 5 and then B routed to 5, moving A to 7
      // must leave 5 to B.
      auto old_name = names_.find(found->second);
      if (old_name != names_.end() && old_name->second == plugin_name) names_.erase(old_name);
    }
    channels_[plugin_name] = id;
    names_[id] = plugin_name;
    auto kept = backlog_.find(id);
    auto found = dispatchers_.find(plugin_name);
    if (kept == backlog_.end() || found == dispatchers_.end() || kept->second.draining) return true;
    // Set under the same lock as the new route, so data arriving from now on queues behind the
    // backlog instead of overtaking it.
    kept->second.draining = true;
    dispatcher = found->second;
    plugin_log.log("Sending unknown messages %1%", kept->second.messages.size());
    if (kept->second.dropped > 0)
      plugin_log.log("%1% unknown messages of channel %2% were dropped", kept->second.dropped, id);
  }
  drain(id, dispatcher);
  return true;
}

void channel_router::drain(int32_t id, const vora::object<plugin_dispatcher>& dispatcher) {
  for (;;) {
    std::deque<std::string> batch;
    {
      vora::global_guard hold;
      auto kept = backlog_.find(id);
      if (kept == backlog_.end()) return;
      // Emptiness is tested and the entry erased under one lock, which also ends draining. If "c"
      // arrives while "a" and "b" are delivered, the next pass hands over "c" and the one after
      // finds nothing and erases.
      if (kept->second.messages.empty()) {
        backlog_bytes_ -= kept->second.bytes;
        backlog_.erase(kept);
        return;
      }
      batch.swap(kept->second.messages);
      backlog_bytes_ -= kept->second.bytes;
      kept->second.bytes = 0;
    }
    for (const std::string& message : batch) dispatcher->deliver(message);
  }
}

void channel_router::incoming(int32_t id, const std::string& data) {
  vora::object<plugin_dispatcher> dispatcher;
  {
    vora::global_guard hold;
    auto name = names_.find(id);
    if (name != names_.end()) {
      auto found = dispatchers_.find(name->second);
      if (found != dispatchers_.end()) dispatcher = found->second;
    }
    // While kept data is being handed over, new data waits behind it.
    auto kept = backlog_.find(id);
    if (dispatcher.empty() || (kept != backlog_.end() && kept->second.draining)) {
      keep(id, data);
      return;
    }
  }
  dispatcher->deliver(data);
}

// Called with the global lock held. A full backlog refuses the new message and leaves the older
// ones alone.
void channel_router::keep(int32_t id, const std::string& data) {
  backlog_list& list = backlog_[id];
  // A message that lands exactly on a byte limit still fits: with the default 4194304 per channel,
  // 4194300 held plus 4 is kept, plus 5 is dropped.
  bool full = list.messages.size() >= limits_.channel_messages || list.bytes + data.size() > limits_.channel_bytes ||
              backlog_bytes_ + data.size() > limits_.total_bytes;
  if (full) {
    if (list.dropped++ == 0) plugin_log.log("** um : %1% backlog full, dropping data", id);
    return;
  }
  if (!list.draining) plugin_log.log("** um : %1% %2%", id, log_preview(data));
  list.messages.push_back(data);
  list.bytes += data.size();
  backlog_bytes_ += data.size();
}

size_t channel_router::backlog_messages(int32_t id) const {
  vora::global_guard hold;
  auto kept = backlog_.find(id);
  return kept == backlog_.end() ? 0 : kept->second.messages.size();
}

// Batches that drain has already taken out no longer count.
size_t channel_router::backlog_bytes() const {
  vora::global_guard hold;
  return backlog_bytes_;
}

}  // namespace orx::plugins
