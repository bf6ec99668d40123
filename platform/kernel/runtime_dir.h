// The per-user runtime folder where the layer keeps cross-process objects
// (named events, thread message endpoints). Only the user can reach it.
#pragma once

#include <optional>
#include <string>

namespace orx::platform {

// $XDG_RUNTIME_DIR/orx when XDG_RUNTIME_DIR names a folder of the user's own
// that nobody else may enter, else /tmp/orx-<uid>. Created with mode 0700 when
// missing and checked on every call: a real folder (not a link), owned by the
// effective user, no access for group or others. Nothing when that fails.
std::optional<std::string> user_runtime_directory();

// True when the path is a socket or regular file (not a link) owned by the
// effective user that neither group nor others may read or write.
bool is_private_to_user(const std::string& path);

}  // namespace orx::platform
