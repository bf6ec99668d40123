// The socket files this process serves, known without a lock, so that the
// process's own TerminateProcess removes them even while another thread is
// stuck holding any lock of the layer.
#pragma once

#include <sys/types.h>

namespace orx::platform::exit_endpoints {

// Notes a socket file bound here; its slot, or -1 when the table is full or
// the path too long (the file is then left behind at a hard end).
int add(const char* path, dev_t device, ino_t inode);
// Forgets a slot (before the listener removes the file itself).
void forget(int slot);
// Unlinks every noted file that is still the one bound here. No lock, no
// allocation: only lstat and unlink.
void remove_all();

}  // namespace orx::platform::exit_endpoints
