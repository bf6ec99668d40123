// LocalAlloc/LocalFree: blocks from the C heap. GMEM_FIXED blocks of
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
  static fixed_blocks table;
  return table;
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
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                        : std::malloc(bytes ? bytes : 1);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}
