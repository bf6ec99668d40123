/*
 * Keeps a fixed table of socket files with the device and inode each had when noted, and unlinks
 * those still matching at exit. Slots go from free to writing to ready by atomic operations alone,
 * so remove_all never waits for a thread that has stopped halfway through add.
 */
#include "platform/kernel/exit_endpoints.h"

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orx::platform::exit_endpoints {
namespace {

enum : int { slot_free, slot_writing, slot_ready };

struct slot {
  std::atomic<int> state{slot_free};
  char path[108];  // a socket address's room
  dev_t device;
  ino_t inode;
};

constexpr int slot_count = 64;
slot slots[slot_count];

}  // namespace

int add(const char* path, dev_t device, ino_t inode) {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof slots[0].path) return -1;
  for (int i = 0; i < slot_count; ++i) {
    int expected = slot_free;
    // Claims the slot: of several threads trying it, one succeeds and the rest move on.
    if (!slots[i].state.compare_exchange_strong(expected, slot_writing)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].device = device;
    slots[i].inode = inode;
    // Release order makes path, device and inode visible to a thread that reads slot_ready.
    slots[i].state.store(slot_ready, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget(int index) {
  if (index >= 0 && index < slot_count) slots[index].state.store(slot_free, std::memory_order_release);
}

void remove_all() {
  for (slot& s : slots) {
    if (s.state.load(std::memory_order_acquire) != slot_ready) continue;
    struct stat info {};
    if (::lstat(s.path, &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode) ::unlink(s.path);
  }
}

}  // namespace orx::platform::exit_endpoints
