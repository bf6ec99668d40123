// The layer's thread object: what a thread handle refers to.
#pragma once

#include "platform/kernel/sync_internal.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace orx::platform {

// Signalled (for waits on its handle) once the thread has ended.
class thread_object : public waitable {
 public:
  bool signaled(uint64_t wait_epoch) const override;

  // Called on the new thread before its body runs.
  void set_id(DWORD id);
  // The thread's id; waits until the thread has recorded it.
  DWORD wait_for_id();
  // Called when the thread ends, however it leaves.
  void finish();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  DWORD id_ = 0;
  bool ended_ = false;  // changed and read under the queue's lock
};

}  // namespace orx::platform
