// Package payloads made by the real LZMA tools: the archive layout of the
// unpacker (little-endian lengths), compressed by `xz --format=lzma` or by
// Python's lzma module, behind the 13-byte header with the size filled in.
#pragma once

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orx::test {

using archive_entries = std::vector<std::pair<std::string, std::string>>;

std::string le32(uint32_t value);

// Folder name, entry count, then per entry name and data, each with its
// 4-byte length.
std::string build_archive(const std::string& folder, const archive_entries& entries);

// `xz --format=lzma`, with the unknown size of its header replaced by the
// real one.
std::string payload_from_xz(const temp_folder& folder, const std::string& archive);
// Python's lzma.FORMAT_ALONE, the size patched the same way.
std::string payload_from_python_alone(const temp_folder& folder, const std::string& archive);
// Python's raw LZMA1 stream with the given literal and position bits, behind
// a header written here that announces `announced_size`.
std::string payload_from_python_raw(const temp_folder& folder, const std::string& archive, int lc, int lp, int pb,
                                    uint32_t announced_size);

}  // namespace orx::test
