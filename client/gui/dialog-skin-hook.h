// The per-thread dialog skin hook: a WH_CBT hook that skins every dialog-
// class window ("#32770") its thread activates, so message boxes and the
// system's dialogs of that thread get the program's look.
#pragma once

#include <windows.h>

class dialog_skin_hook {
 public:
  // Hooks the thread and registers the object by its id; a thread already
  // registered keeps its first object.
  explicit dialog_skin_hook(DWORD thread_id);
  // Unhooks every hook it holds and leaves the registry (if it is there).
  virtual ~dialog_skin_hook();
  dialog_skin_hook(const dialog_skin_hook&) = delete;
  dialog_skin_hook& operator=(const dialog_skin_hook&) = delete;

  DWORD thread_id() const { return thread_id_; }
  HHOOK cbt_hook() const { return cbt_; }

 private:
  DWORD thread_id_;
  HHOOK cbt_ = nullptr;
  HHOOK spare_[2] = {nullptr, nullptr};
};

// The registered hook object of a thread, or null.
dialog_skin_hook* find_dialog_skin_hook(DWORD thread_id);
// Removes and deletes the thread's hook object: for an object made with new
// and handed over, never for one a caller still owns.
void remove_dialog_skin_hook(DWORD thread_id);
