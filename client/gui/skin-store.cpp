/*
 * Gives by-name access to one process-wide store of textures, drawing lists and button aliases. A
 * lookup takes the store's lock through a scope guard, searches one map and hands back a copy or a
 * plain answer, so callers hold no reference into maps that a later load may change.
 */
#include "client/gui/skin-store.h"

#include "vora-rpt/core/vora-lock.h"

skin_store::skin_store() { vora::cs_init(&lock_); }

skin_store::~skin_store() { vora::cs_delete(&lock_); }

// The store lives until the process ends: never destroyed, so no bitmap is
// deleted after the layer's handle table has gone.
skin_store& process_skin_store() {
  static skin_store* instance = new skin_store;
  return *instance;
}

skin_store_guard::skin_store_guard(skin_store& store) : store_(store) { EnterCriticalSection(store_.lock()); }

skin_store_guard::~skin_store_guard() { LeaveCriticalSection(store_.lock()); }

// Naming the store is enough: the first use constructs it, and its constructor initialises the
// critical section.
void init_skin_texture_lock() { process_skin_store(); }

void load_skin_data(const std::string& folder, const std::string& file, bool load) {
  load_skin_data(process_skin_store(), folder, file, load);
}

bool find_skin_texture(const std::string& name, skin_texture& out) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.textures.find(name);
  if (found == store.textures.end()) return false;
  // The copy shares the image through its shared_ptr, so the bitmap outlives the lock even if the
  // store's entry is replaced.
  out = found->second;
  return true;
}

bool get_skin_texture(int number, skin_texture& out) { return find_skin_texture(std::to_string(number), out); }

std::string resolve_button_alias(const std::string& name) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.button_aliases.find(name);
  // One step only: an alias that names another alias is not followed further.
  return found == store.button_aliases.end() ? name : found->second;
}

bool skin_elements_use_alpha(const std::string& list) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.lists.find(list);
  if (found == store.lists.end()) return true;
  // A list that exists but is empty gives false, unlike a missing one.
  return !found->second.empty() && found->second.front().mode == skin_mode_alpha;
}

bool get_skin_elements(const std::string& list, skin_element_list& out) {
  skin_store& store = process_skin_store();
  skin_store_guard hold(store);
  auto found = store.lists.find(list);
  if (found == store.lists.end()) return false;
  out = found->second;
  return true;
}
