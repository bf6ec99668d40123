/*
 * Maps handle numbers to shared objects under one mutex; lookups return a shared reference, so an
 * object outlives its removal while a caller still uses it.
 */
#include "platform/kernel/handle_table.h"

namespace orx::platform {

namespace {
constexpr uintptr_t kLastNumber = 0x7FFFFFFF;
}

handle_table& handle_table::instance() {
  // Never destroyed: handles may still be closed from other statics' destructors.
  static handle_table* table = new handle_table;
  return *table;
}

uintptr_t handle_table::add(std::shared_ptr<kernel_object> object) {
  std::lock_guard guard(mutex_);
  // After a wrap the counter can meet numbers still in use. With 5 and 6 taken and next_ at 5, the
  // object gets 7 and next_ becomes 8.
  while (objects_.count(next_) != 0) {
    next_ = next_ >= kLastNumber ? 1 : next_ + 1;
  }
  uintptr_t number = next_;
  next_ = next_ >= kLastNumber ? 1 : next_ + 1;
  objects_.emplace(number, std::move(object));
  return number;
}

std::shared_ptr<kernel_object> handle_table::get(uintptr_t number) const {
  std::lock_guard guard(mutex_);
  auto it = objects_.find(number);
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<kernel_object> handle_table::remove(uintptr_t number) {
  std::lock_guard guard(mutex_);
  auto it = objects_.find(number);
  if (it == objects_.end()) return nullptr;
  // Moved out so that no destructor runs under the non-recursive mutex.
  auto object = std::move(it->second);
  objects_.erase(it);
  return object;
}

size_t handle_table::size() const {
  std::lock_guard guard(mutex_);
  return objects_.size();
}

}  // namespace orx::platform
