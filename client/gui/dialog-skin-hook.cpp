/*
 * Keeps a process-wide map from thread id to hook object and installs one WH_CBT hook per
 * registered thread. The constructor registers the object before it installs the hook, so the
 * callback, which runs on the hooked thread, can find its object by the current thread id. One
 * mutex guards the map.
 */
#include "client/gui/dialog-skin-hook.h"

#include "client/gui/skin-frame.h"

#include <map>
#include <mutex>

namespace {

struct hook_registry {
  std::mutex lock;
  std::map<DWORD, dialog_skin_hook*> hooks;
};

hook_registry& registry() {
  static hook_registry instance;
  return instance;
}

HHOOK current_thread_hook() {
  std::lock_guard<std::mutex> hold(registry().lock);
  auto found = registry().hooks.find(GetCurrentThreadId());
  return found == registry().hooks.end() ? nullptr : found->second->cbt_hook();
}

LRESULT CALLBACK dialog_skin_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  // The rest of the chain runs first and its result is returned unchanged, so skinning adds no
  // veto to the activation.
  LRESULT result = CallNextHookEx(current_thread_hook(), code, wparam, lparam);
  if (code == HCBT_ACTIVATE) {
    auto window = reinterpret_cast<HWND>(wparam);
    if (window_class_is(window, u"#32770")) skin_dialog(window);
  }
  return result;
}

}  // namespace

dialog_skin_hook::dialog_skin_hook(DWORD thread_id) : thread_id_(thread_id) {
  {
    std::lock_guard<std::mutex> hold(registry().lock);
    // One hook per thread: a second object for a hooked thread stays idle.
    if (!registry().hooks.emplace(thread_id, this).second) return;
  }
  cbt_ = SetWindowsHookExW(WH_CBT, &dialog_skin_hook_proc, nullptr, thread_id);
}

dialog_skin_hook::~dialog_skin_hook() {
  {
    std::lock_guard<std::mutex> hold(registry().lock);
    auto found = registry().hooks.find(thread_id_);
    // An idle second object finds the first one's entry here and must leave it.
    if (found != registry().hooks.end() && found->second == this) registry().hooks.erase(found);
  }
  if (cbt_) UnhookWindowsHookEx(cbt_);
  for (HHOOK spare : spare_) {
    if (spare) UnhookWindowsHookEx(spare);
  }
}

dialog_skin_hook* find_dialog_skin_hook(DWORD thread_id) {
  std::lock_guard<std::mutex> hold(registry().lock);
  auto found = registry().hooks.find(thread_id);
  return found == registry().hooks.end() ? nullptr : found->second;
}

// The lookup has released the lock before delete runs the destructor, which takes the same
// non-recursive mutex.
void remove_dialog_skin_hook(DWORD thread_id) { delete find_dialog_skin_hook(thread_id); }
