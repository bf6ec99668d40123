// GMEM_FIXED blocks of GlobalAlloc: plain heap blocks whose handle is their
// address (strings WinHTTP returns are such blocks, freed with GlobalFree).
// Movable blocks stay table handles (platform/user/clipboard.cpp); the two
// never collide, since table numbers are small and heap addresses are not.
#pragma once

#include <cstddef>
#include <optional>

namespace orx::platform {

// Null when the memory is not there.
void* allocate_fixed_block(size_t bytes, bool zeroed);
// The size of a block allocate_fixed_block gave and that is not yet freed.
std::optional<size_t> fixed_block_size(const void* block);
// Frees such a block; false for anything else.
bool free_fixed_block(void* block);

}  // namespace orx::platform
