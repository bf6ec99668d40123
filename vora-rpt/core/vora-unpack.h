// The package unpacker: a plugin package's payload is a 13-byte LZMA header
// (properties byte, dictionary size, 64-bit unpacked size) and raw LZMA1 data
// that decodes to an archive: a folder name and a list of named files.
// Everything is written inside the folder under the base directory.
#pragma once

#include "vora-rpt/core/vora-file.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vora {

enum unpack_result : int {
  unpack_ok = 0,
  unpack_empty_payload = 1,
  unpack_bad_properties = 2,  // properties byte 225 or more
  // Decoding failed, a size other than the announced one, a field past the
  // end, an unsafe name, or more than the size limit.
  unpack_malformed = 3,
  unpack_no_folder = 4,  // the target folder could not be created or claimed
  // A file of the package is the running executable or a loaded library.
  unpack_file_in_use = 5,
};

// The files one unpack wrote: those it created, and those that existed
// before and now hold the package's version. Only created files are this
// run's to delete.
struct unpack_written {
  std::vector<std::string> created;
  std::vector<std::string> replaced;
};

struct unpack_limits {
  // Largest unpacked archive accepted; checked before memory is reserved.
  size_t max_unpacked_size = size_t{256} * 1024 * 1024;
};

// Unpacks into base_directory + folder name (the base ends with a separator
// or is meant to have the name appended directly). With `folder_lock`, the
// folder is claimed with a lock_directory (possibly a "_xxxxxxxx" sibling),
// and the lock goes to the caller on success. With `files`, the full path of
// every file written is added; `written` tells created and replaced files
// apart. Each file is written under a temporary name and renamed into place
// once all are written, so an existing file is never truncated in place; the
// running executable and loaded libraries are never replaced (5). On any
// failure the temporary files, the files this run created and its new
// folders are removed again and the lock is released; a file that cannot be
// written or renamed raises 24003 after that clean-up.
int unpack_package(const std::string& base_directory, const std::string& payload,
                   std::vector<std::string>* files, std::unique_ptr<lock_directory>* folder_lock,
                   const unpack_limits& limits = {}, unpack_written* written = nullptr);

// The LZMA stage alone: the archive bytes, or nothing with the result code
// (1, 2 or 3) in `result`.
bool decode_package_payload(const std::string& payload, std::string& archive, int& result,
                            const unpack_limits& limits = {});

// True for a relative name whose components (split at '/' and '\') are
// neither ".." nor contain a colon or control bytes, and that has at least
// one component; the components come back in `components` (empty and "."
// pieces dropped).
bool split_safe_name(const std::string& name, std::vector<std::string>& components);

}  // namespace vora
