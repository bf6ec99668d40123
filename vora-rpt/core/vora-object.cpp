#include "vora-rpt/core/vora-object.h"

#include "vora-rpt/core/vora-lock.h"

#include <iterator>
#include <map>

namespace vora {
namespace {

// One managed block. The handles' counter pointer is the address of count,
// the record's first member, so a counter leads back to its record. count is
// used only through std::atomic_ref (handles change it without the lock);
// the other fields only under the registry lock.
struct block {
  int count;
  size_t size;
  uintptr_t key;
  i_deleter* deleter;
};
static_assert(std::is_standard_layout_v<block>);

block* block_of(int* counter) { return reinterpret_cast<block*>(counter); }

struct registry {
  CRITICAL_SECTION lock;
  std::map<uintptr_t, block*> blocks;

  registry() { cs_init(&lock); }

  // Constructed on first use and never destroyed: handles may be made by
  // static initialisers and released during exit.
  static registry& instance() {
    static registry* the_registry = new registry;
    return *the_registry;
  }

  // Joining needs no more than an increment: while the lock is held every
  // registered block has a count of at least one, since only the locked
  // release takes it to zero, and removes the block in the same step.
  int* share(block* shared) {
    object_base::AddRef(shared, &shared->count);
    return &shared->count;
  }

  int* create(uintptr_t key, size_t size, std::unique_ptr<i_deleter>& deleter) {
    auto* fresh = new block{1, size, key, nullptr};
    try {
      blocks.emplace(key, fresh);
    } catch (...) {
      delete fresh;
      throw;
    }
    fresh->deleter = deleter.release();
    return &fresh->count;
  }

  // A larger type registered at the block's start: delete through it from now on.
  static void replace_deleter(block* grown, size_t size, std::unique_ptr<i_deleter>& deleter) {
    grown->size = size;
    delete grown->deleter;
    grown->deleter = deleter.release();
  }

  static bool covers(const block* candidate, uintptr_t key) {
    return key < candidate->key + candidate->size;
  }

  int* adopt(uintptr_t key, size_t size, std::unique_ptr<i_deleter>& deleter) {
    auto next = blocks.lower_bound(key);
    if (next == blocks.end()) {
      if (!blocks.empty() && covers(std::prev(next)->second, key)) {
        return share(std::prev(next)->second);
      }
      return create(key, size, deleter);
    }
    if (next->first == key) {
      if (next->second->size < size) replace_deleter(next->second, size, deleter);
      return share(next->second);
    }
    if (next->first < key + size) {
      // The object starts before a block registered from a pointer into it:
      // the block moves to the object's start.
      block* moved = next->second;
      blocks.emplace(key, moved);
      blocks.erase(next);
      moved->key = key;
      replace_deleter(moved, size, deleter);
      return share(moved);
    }
    if (next != blocks.begin() && covers(std::prev(next)->second, key)) {
      return share(std::prev(next)->second);
    }
    return create(key, size, deleter);
  }

  // Unlinks the block of a counter that reached zero; returns its deleter.
  std::unique_ptr<i_deleter> remove(int* counter) {
    block* gone = block_of(counter);
    auto entry = blocks.find(gone->key);
    if (entry != blocks.end() && entry->second == gone) blocks.erase(entry);
    std::unique_ptr<i_deleter> deleter(gone->deleter);
    delete gone;
    return deleter;
  }
};

}  // namespace

void init_object_registry() { registry::instance(); }

size_t live_object_count() {
  registry& the_registry = registry::instance();
  cs_guard hold(&the_registry.lock);
  return the_registry.blocks.size();
}

int* object_base::adopt(const void* key, size_t size, std::unique_ptr<i_deleter> deleter) {
  registry& the_registry = registry::instance();
  int* counter;
  {
    cs_guard hold(&the_registry.lock);
    counter = the_registry.adopt(reinterpret_cast<uintptr_t>(key), size, deleter);
  }
  // deleter, when the registry did not take it, goes here, outside the lock.
  return counter;
}

std::unique_ptr<i_deleter> object_base::release_reference(const void* pointer, int*& counter) {
  if (pointer == nullptr) throw exception("object::Release", 26002, nullptr);
  registry& the_registry = registry::instance();
  cs_guard hold(&the_registry.lock);
  // Acquire: the object's last user sees what every earlier holder did to it.
  if (std::atomic_ref<int>(*counter).fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
  std::unique_ptr<i_deleter> deleter = the_registry.remove(counter);
  counter = nullptr;
  return deleter;
}

void object_base::throw_add_ref_empty() { throw exception("object::AddRef", 26001, nullptr); }

void object_base::throw_empty(const std::string& type_name) {
  const std::string where = "vora::object<" + type_name + ">::get";
  throw exception(where, 20005, nullptr, "vora-rpt/core/vora-object.h", 282, where);
}

}  // namespace vora
