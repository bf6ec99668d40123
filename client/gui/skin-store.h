// The process-wide skin store: textures by name (numbers as their decimal
// text), named drawing lists and button aliases, all under the texture lock,
// filled from "skin_data.txt" and the skin files of plugins.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/gui/skin-texture.h"

inline constexpr int32_t skin_mode_bit = 0;      // tile the frame
inline constexpr int32_t skin_mode_stretch = 1;  // stretch a source rectangle
inline constexpr int32_t skin_mode_mask = 2;     // draw through a mask texture
inline constexpr int32_t skin_mode_alpha = 3;    // blend the texture's pixels

// One drawing step. The destination values are resolved against their
// anchor words at drawing time.
struct skin_element {
  std::string texture;
  std::string mask;
  int32_t mode = skin_mode_bit;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t anchor_x = 0, anchor_y = 0, anchor_width = 0, anchor_height = 0;
  int32_t source_x = 0, source_y = 0;
  // Stretch: the source width and height; Mask: the mask's x and y.
  int32_t extra_x = 0, extra_y = 0;

  bool operator==(const skin_element&) const = default;
};

using skin_element_list = std::vector<skin_element>;

class skin_store {
 public:
  skin_store();
  ~skin_store();
  skin_store(const skin_store&) = delete;
  skin_store& operator=(const skin_store&) = delete;

  // The texture lock (recursive); everything below is used under it.
  CRITICAL_SECTION* lock() { return &lock_; }

  std::map<std::string, skin_texture> textures;
  std::map<std::string, skin_element_list> lists;
  std::map<std::string, std::string> button_aliases;

 private:
  CRITICAL_SECTION lock_;
};

// The store every skinned window draws from.
skin_store& process_skin_store();

// Holds a store's texture lock for a scope.
class skin_store_guard {
 public:
  explicit skin_store_guard(skin_store& store = process_skin_store());
  ~skin_store_guard();
  skin_store_guard(const skin_store_guard&) = delete;
  skin_store_guard& operator=(const skin_store_guard&) = delete;

 private:
  skin_store& store_;
};

// Creates the texture lock. It also comes into being on first use; a second
// call changes nothing.
void init_skin_texture_lock();

// Reads one skin file, folder + "/" + file, and applies it (load) or removes
// the lists and button aliases it names (unload). The file and the textures
// it names must lie inside the folder.
void load_skin_data(const std::string& folder, const std::string& file, bool load);
void load_skin_data(skin_store& store, const std::string& folder, const std::string& file, bool load);

// A copy of the texture named by the number's decimal text.
bool get_skin_texture(int number, skin_texture& out);
bool find_skin_texture(const std::string& name, skin_texture& out);

// The alias target when the name is a button alias, else the name.
std::string resolve_button_alias(const std::string& name);

// True when there is no such list or its first element blends with alpha.
bool skin_elements_use_alpha(const std::string& list);

// A copy of a drawing list; false when there is none.
bool get_skin_elements(const std::string& list, skin_element_list& out);
