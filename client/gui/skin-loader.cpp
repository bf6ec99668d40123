// The skin file reader: one command per line, words split at white space,
// textures added to a working copy that replaces the store's only when the
// whole file went through.
#include "client/gui/skin-bmp.h"
#include "client/gui/skin-draw.h"
#include "client/gui/skin-expression.h"
#include "client/gui/skin-log.h"
#include "client/gui/skin-pixels.h"
#include "client/gui/skin-store.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-exception.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-unpack.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// The limit is inclusive: a word of 255 characters passes, one of 256 makes read_line drop its
// whole line.
constexpr size_t max_word_length = 255;
constexpr int load_image_attempts = 10;
constexpr DWORD load_image_pause_ms = 10;

// The path of a name inside the folder, or nothing when the name would leave
// it (absolute, "..", a drive).
std::optional<std::string> path_inside(const std::string& folder, const std::string& name) {
  std::vector<std::string> components;
  if (!vora::split_safe_name(name, components)) return std::nullopt;
  std::string path = folder;
  for (const auto& component : components) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += component;
  }
  return path;
}

// Turns every exception of the read into an empty result, so callers decide whether an unreadable
// file ends the load.
std::optional<std::string> read_whole_file(const std::string& path) {
  try {
    return mmap::read_all(path);
  } catch (...) {
    return std::nullopt;
  }
}

// Throws the exception type that load_skin_data catches first, so the message reaches the log.
// Being noreturn, it lets callers go on as if the missing part were there.
[[noreturn]] void throw_missing_part(const char* where) { throw vora::exception(where, 23002, nullptr); }

// Cuts the next comma-separated expression off the front (strtok skips
// leading commas and throws when nothing is left).
std::string next_part(std::string& text) {
  std::string part;
  kstd::strtok(part, text, ",");
  return part;
}

// Runs one skin file against the store, either loading it or, with load false, undoing it.
// Textures go to the working copy and wait for commit, while element lists and button aliases are
// written to the store at once, so a file that stops halfway leaves those behind. Variables live
// in the reader and last for this one file. A command can only refer to textures defined above it
// or by files loaded earlier.
class skin_file_reader {
 public:
  // Copies the store's textures so that names from earlier files resolve here and commit can
  // replace the whole map without losing them.
  skin_file_reader(skin_store& store, std::string folder, bool load)
      : store_(store), folder_(std::move(folder)), load_(load), textures_(store.textures) {}

  // The command is chosen by how the raw line begins, not by its first word: leading white space
  // makes a line unknown, and extra letters after the command name still match. An empty line is
  // logged as unknown too.
  void read_line(const std::string& line) {
    std::vector<std::string> words;
    kstd::split(line, " \t\v\f", words);
    for (const auto& word : words) {
      if (word.size() > max_word_length) {
        skin_data_log.log("word longer than %1% characters, line skipped", max_word_length);
        return;
      }
    }
    if (line.starts_with("texture")) return texture_command(words);
    if (line.starts_with("mask")) return mask_command(words);
    if (line.starts_with("rotate")) return rotate_command(words);
    if (line.starts_with("flip")) return flip_command(words);
    if (line.starts_with("Ali")) return alias_command(words);
    if (line.starts_with("Blt")) return blt_command(words);
    if (line.starts_with("define")) return define_command(words);
    if (line.starts_with("BtnAlias")) return button_alias_command(words);
    skin_data_log.log("unknown command");
  }

  // The textures of this call join the store only now.
  void commit() { store_.textures = std::move(textures_); }

 private:
  const skin_texture* working_texture(const std::string& name) const {
    auto found = textures_.find(name);
    return found == textures_.end() ? nullptr : &found->second;
  }

  // The first definition of a texture name wins, including one from an earlier file; later lines
  // for it are skipped. Undoing a file also skips these lines, so its textures stay in the store.
  // The size test must come before words[1] is read.
  bool skip_texture_line(const std::vector<std::string>& words, size_t needed) const {
    return !load_ || words.size() < needed || working_texture(words[1]);
  }

  void texture_command(const std::vector<std::string>& words) {
    if (skip_texture_line(words, 5)) return;
    auto path = path_inside(folder_, words[2]);
    if (!path) {
      skin_data_log.log("texture %1% outside the skin folder, line skipped", words[2]);
      return;
    }
    skin_data_log.log("loading texture %1%", *path);
    std::shared_ptr<skin_image> image = load_texture_file(*path);
    store_framed(words, std::move(image));
  }

  void mask_command(const std::vector<std::string>& words) {
    if (skip_texture_line(words, 5)) return;
    const skin_texture* source = working_texture(words[2]);
    if (!source) return;
    HBITMAP mask = make_corner_mask(source->bitmap());
    store_framed(words, mask ? skin_image::adopt(mask) : nullptr);
  }

  void rotate_command(const std::vector<std::string>& words) {
    if (skip_texture_line(words, 4) || words.size() != 4) return;
    const skin_texture* source = working_texture(words[2]);
    if (!source) return;
    double angle = std::atof(words[3].c_str());
    // atof gives 0 for text that is not a number, so such a line is skipped here without a log
    // entry; the check below catches only words such as "inf" and "nan".
    if (angle == 0) return;
    if (!std::isfinite(angle)) {
      skin_data_log.log("rotate %1%: angle %2% is not a number, line skipped", words[1], words[3]);
      return;
    }
    transform_command(words[1], *source, [angle](rotate_by_shear& rotator, const skin_pixels& pixels) {
      return rotate_pixels(pixels.data.data(), rotator, pixels.width, pixels.height, angle);
    });
  }

  void flip_command(const std::vector<std::string>& words) {
    if (skip_texture_line(words, 5)) return;
    const skin_texture* source = working_texture(words[2]);
    if (!source) return;
    bool left_right = std::strncmp(words[3].c_str(), "true", 4) != 0;
    bool top_bottom = std::strncmp(words[4].c_str(), "true", 4) != 0;
    transform_command(words[1], *source, [&](rotate_by_shear& rotator, const skin_pixels& pixels) {
      return flip_pixels(rotator, pixels.data.data(), left_right, top_bottom, pixels.width, pixels.height);
    });
  }

  // Shared by rotate and flip: gets the source pixels, lets the callback build the new matrix and
  // stores the result as a texture with the whole bitmap as its frame and steps of 0. An empty
  // source, an empty matrix or a failed bitmap all end in the same log entry.
  template <class Transform>
  void transform_command(const std::string& name, const skin_texture& source, Transform transform) {
    const skin_pixels* own = source.pixels();
    skin_pixels read;
    // The bitmap is read back only when the source kept no pixels. The local must outlive the
    // reference below, which may point to it.
    if (!own) read = read_bitmap_pixels(source.bitmap());
    const skin_pixels& pixels = own ? *own : read;
    std::shared_ptr<skin_image> image;
    if (!pixels.empty()) {
      pixel_buffer_rotator rotator;
      owned_matrix result = transform(rotator, pixels);
      if (result) {
        skin_pixels out;
        out.width = result.width();
        out.height = result.height();
        out.data.assign(result.get(), result.get() + static_cast<size_t>(out.width) * out.height);
        HBITMAP bitmap = create_pixel_bitmap(out);
        // The result keeps its pixels only if the source had its own, so a texture made from a
        // plain bitmap stays plain. The bitmap is created first because the move empties the
        // buffer.
        if (bitmap) image = skin_image::adopt(bitmap, own ? std::move(out) : skin_pixels{});
      }
    }
    if (!image) return log_no_bitmap(name);
    SIZE size = bitmap_size(image->bitmap());
    set_size_variables(size);
    textures_[name] = skin_texture{image, size.cx, size.cy, 0, 0};
  }

  // texture and mask: "W,H X,Y" give the frame and the steps.
  void store_framed(const std::vector<std::string>& words, std::shared_ptr<skin_image> image) {
    if (!image) return log_no_bitmap(words[1]);
    // Must run before the expressions below, which may use Width and Height of this image, and
    // before the image is moved into the texture. These two variables keep their values until the
    // next texture is stored.
    set_size_variables(bitmap_size(image->bitmap()));
    std::string frame = words[3], steps = words[4];
    skin_texture texture{std::move(image), 0, 0, 0, 0};
    // With the words "23,22" and "23,0" the frame is 23 by 22 and the steps are 23 and 0. The
    // texture enters the map only after all four values are evaluated.
    texture.frame_width = eval_skin_expression(next_part(frame), variables_);
    texture.frame_height = eval_skin_expression(next_part(frame), variables_);
    texture.x_step = eval_skin_expression(next_part(steps), variables_);
    texture.y_step = eval_skin_expression(next_part(steps), variables_);
    textures_[words[1]] = std::move(texture);
  }

  void log_no_bitmap(const std::string& name) {
    skin_data_log.log("failed to loading texture %1% err %2%", name, static_cast<uint32_t>(GetLastError()));
  }

  void set_size_variables(SIZE size) {
    variables_["Width"] = size.cx;
    variables_["Height"] = size.cy;
  }

  // The bitmap, and for 32-bit files the pixels to blend from; the header is
  // checked against the file first. LoadImage is retried: a file being
  // replaced may be unreadable for a moment.
  std::shared_ptr<skin_image> load_texture_file(const std::string& path) {
    auto file = read_whole_file(path);
    std::optional<bmp_file_info> info = file ? read_bmp_file_info(*file) : std::nullopt;
    HBITMAP bitmap = nullptr;
    // Each failure is logged and followed by a pause, the last one included, so a file that never
    // loads holds up the caller for at least about 100 ms.
    for (int attempt = 0; attempt < load_image_attempts && !bitmap; ++attempt) {
      bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
      if (!bitmap) {
        log_gui_string("failed to loading texture " + path + " " + vora::system_error_text());
        Sleep(load_image_pause_ms);
      }
    }
    if (!bitmap) return nullptr;
    skin_pixels pixels;
    // Files of other depths are adopted with empty pixels.
    if (info && info->bit_count == 32) pixels = read_bitmap_pixels(bitmap);
    return skin_image::adopt(bitmap, std::move(pixels));
  }

  void blt_command(const std::vector<std::string>& words) {
    if (words.size() < 6) return;
    const std::string& list = words[1];
    if (!load_) {
      // Undoing removes the whole list, whichever file its elements came from, and needs no
      // texture lookup; further Blt lines for the same list then find nothing to erase.
      store_.lists.erase(list);
      return;
    }
    const skin_texture* texture = working_texture(words[2]);
    if (!texture) return;
    // The frame size is set only when the texture differs from that of the previous Blt line, so a
    // define of bmWidth or bmHeight between two lines of the same texture stays in force.
    if (words[2] != previous_blt_texture_) {
      variables_["bmWidth"] = texture->frame_width;
      variables_["bmHeight"] = texture->frame_height;
      previous_blt_texture_ = words[2];
    }
    skin_element element;
    element.texture = words[2];
    const std::string& mode = words[3];
    // Any other mode word leaves the element's default mode.
    if (mode == "Stretch") element.mode = skin_mode_stretch;
    else if (mode == "Mask") element.mode = skin_mode_mask;
    else if (mode == "Alpha") element.mode = skin_mode_alpha;
    std::string destination = words[4], source = words[5];
    // Destination and source are consumed left to right, so these statements must keep their
    // order. Lines are split at white space, so the expressions have to be written without blanks.
    element.x = eval_skin_expression(next_part(destination), variables_, &element.anchor_x);
    element.y = eval_skin_expression(next_part(destination), variables_, &element.anchor_y);
    element.width = eval_skin_expression(next_part(destination), variables_, &element.anchor_width);
    element.height = eval_skin_expression(next_part(destination), variables_, &element.anchor_height);
    element.source_x = eval_skin_expression(next_part(source), variables_);
    element.source_y = eval_skin_expression(next_part(source), variables_);
    // Stretch takes two more values from the source word, which then needs four parts.
    if (element.mode == skin_mode_stretch) {
      element.extra_x = eval_skin_expression(next_part(source), variables_);
      element.extra_y = eval_skin_expression(next_part(source), variables_);
    } else if (element.mode == skin_mode_mask) {
      // Mask takes a seventh word, the mask name and a position: "m1/3,4" gives the mask "m1",
      // extra_x 3 and extra_y 4. Without a slash the exception stops the whole file.
      std::string mask_word = words.size() > 6 ? words[6] : std::string();
      size_t slash = mask_word.find('/');
      if (slash == std::string::npos) throw_missing_part("skin_file_reader::blt_command");
      element.mask = mask_word.substr(0, slash);
      std::string position = mask_word.substr(slash + 1);
      element.extra_x = eval_skin_expression(next_part(position), variables_);
      element.extra_y = eval_skin_expression(next_part(position), variables_);
    }
    store_.lists[list].push_back(std::move(element));
  }

  void alias_command(const std::vector<std::string>& words) {
    if (words.size() < 3) return;
    if (!load_) {
      store_.lists.erase(words[1]);
      return;
    }
    auto existing = store_.lists.find(words[2]);
    // A copy, not a link: Blt lines that follow for either name do not change the other. An
    // unknown source gives an empty list, and a list already stored under the new name is
    // replaced.
    skin_element_list copy = existing == store_.lists.end() ? skin_element_list{} : existing->second;
    store_.lists[words[1]] = std::move(copy);
  }

  void define_command(const std::vector<std::string>& words) {
    if (words.size() < 3) return;
    const char* text = words[2].c_str();
    char* end = nullptr;
    // Used only to test that the word begins with a number: for "12" end moves past the digits,
    // for "Width" it stays at the start and the line is ignored.
    std::strtol(text, &end, 10);
    if (end == text) return;
    if (load_) variables_[words[1]] = kstd::atoi(words[2]);
    else variables_.erase(words[1]);
  }

  void button_alias_command(const std::vector<std::string>& words) {
    if (words.size() < 3) return;
    if (load_) store_.button_aliases[words[1]] = words[2];
    else store_.button_aliases.erase(words[1]);
  }

  skin_store& store_;
  std::string folder_;
  bool load_;
  std::map<std::string, skin_texture> textures_;
  skin_variables variables_;
  std::string previous_blt_texture_;
};

}  // namespace

void load_skin_data(skin_store& store, const std::string& folder, const std::string& file, bool load) {
  // Held from before the reader copies the textures until after commit, because commit overwrites
  // the store's map and would lose a texture added in between. The LoadImage retries therefore run
  // under it too.
  skin_store_guard hold(store);
  auto path = path_inside(folder, file);
  if (!path) {
    skin_data_log.log("skin file %1% outside the skin folder", file);
    return;
  }
  auto text = read_whole_file(*path);
  if (!text) {
    skin_data_log.log("cannot read file %1%", *path);
    return;
  }
  std::vector<std::string> lines;
  kstd::split_lines(*text, lines);
  skin_data_log.log("reading file %1% lines %2%", file, lines.size());
  skin_file_reader reader(store, folder, load);
  try {
    for (const auto& line : lines) reader.read_line(line);
  } catch (const vora::exception& error) {
    skin_data_log.log("file %1% stopped: %2%; its textures are dropped", file, error.message());
    // Returning before commit drops the working textures.
    return;
  } catch (...) {
    skin_data_log.log("file %1% stopped; its textures are dropped", file);
    return;
  }
  reader.commit();
}
