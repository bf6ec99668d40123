// LocalAlloc/LocalFree: blocks from the C heap, known by their address
// (movable ones too: LocalLock answers the address). GMEM_FIXED blocks of
// GlobalAlloc: heap blocks known by their address.
#include <windows.h>

#include "platform/kernel/memory_internal.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace orx::platform {
namespace {

struct fixed_blocks {
  std::mutex mutex;
  std::unordered_map<const void*, size_t> sizes;
};

fixed_blocks& blocks() {
  static auto* table = new fixed_blocks;  // blocks are freed by static destructors too
  return *table;
}

}  // namespace

void* allocate_fixed_block(size_t bytes, bool zeroed) {
  void* block = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!block) return nullptr;
  std::lock_guard guard(blocks().mutex);
  blocks().sizes[block] = bytes;
  return block;
}

std::optional<size_t> fixed_block_size(const void* block) {
  std::lock_guard guard(blocks().mutex);
  auto it = blocks().sizes.find(block);
  if (it == blocks().sizes.end()) return std::nullopt;
  return it->second;
}

bool free_fixed_block(void* block) {
  {
    std::lock_guard guard(blocks().mutex);
    if (blocks().sizes.erase(block) == 0) return false;
  }
  std::free(block);
  return true;
}

}  // namespace orx::platform

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  void* block = orx::platform::allocate_fixed_block(bytes, (flags & LMEM_ZEROINIT) != 0);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (!orx::platform::free_fixed_block(block)) std::free(block);
  return nullptr;
}

LPVOID WINAPI LocalLock(HLOCAL block) {
  if (!orx::platform::fixed_block_size(block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return block;
}

BOOL WINAPI LocalUnlock(HLOCAL block) {
  SetLastError(orx::platform::fixed_block_size(block) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
  return FALSE;
}
