// Skinned frames: a window subclassed so that the skin paints its non-client
// frame, its caption with a rich-text title and caption buttons, the
// background behind its controls and, optionally, a window shape cut from
// the painted skin. `skin_dialog` skins a dialog and its children; the dialog
// skin hook (dialog-skin-hook.h) calls it for every dialog a thread activates.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Flags of skin_frame::apply.
inline constexpr int skin_frame_skinned = 0x01;             // owns the non-client area
inline constexpr int skin_frame_paints_background = 0x02;   // client background from the buffer
inline constexpr int skin_frame_shaped = 0x04;              // region cut from the skin
inline constexpr int skin_frame_from_style = 0x08;          // everything derived from the style
inline constexpr int skin_frame_keep_region = 0x10;         // with shaped: within the old region
inline constexpr int skin_frame_white_controls = 0x20;      // control colour 0xFFFFFF

// The control colour when none is set; any bit of the top byte set makes
// controls opaque on the low 24 bits.
inline constexpr uint32_t control_color_unset = 0xFFFFFFFF;
inline constexpr uint32_t control_color_opaque_bits = 0xFF000000;

inline constexpr int caption_button_size = 23;
// The cells of the caption-button strip (skin texture "20").
inline constexpr int caption_cell_minimise = 3;
inline constexpr int caption_cell_restore = 4;
inline constexpr int caption_cell_close = 5;
inline constexpr int caption_cell_maximise = 6;

// HTERROR of the frame's hit test: the point is nowhere of the window's.
inline constexpr LRESULT frame_hit_nowhere = -2;

struct caption_button {
  int x_offset = 0;  // from the window's right edge to the button's left edge
  int y = 0;         // from the window's top
  int image = -1;    // cell of the strip
  DWORD required_style = 0;  // all must be set for the button to show (0: none)
  DWORD excluded_style = 0;  // the button hides when all are set (0: none)
  UINT message = 0;
  WPARAM command = 0;
  WPARAM right_command = 0;  // 0: the left command
  std::u16string text;       // kept, not drawn
  std::string tip_key;

  bool shows(DWORD style) const;
  // The button's square in the coordinates `window` is given in.
  RECT square(const RECT& window) const;
};

// What the frame's hit test sees of a window, in screen coordinates.
struct frame_hit_area {
  RECT window{};
  RECT client{};
  int border = 0;
  int caption = 0;
  DWORD style = 0;
  bool has_menu = false;
};

struct frame_hit {
  LRESULT code = frame_hit_nowhere;
  int button = -1;  // the caption button under the point (code HTBORDER), else -1
};

// The hit test of a frame with a caption, without a window: border parts by
// WS_THICKFRAME, the client, scroll bars and menu, the system-menu corner,
// the caption buttons (those with a message whose style conditions hold)
// and the caption.
frame_hit frame_hit_test(const frame_hit_area& area, const std::vector<caption_button>& buttons, POINT point);

// Where a caption button of `slot` sits: the offset from the right edge and
// the top, for a normal window or a tool window.
POINT caption_button_place(int slot, int border, int caption, bool tool_window);

class skin_frame {
 public:
  // Skins the window, or updates its frame; border and caption -1 mean the
  // default. Returns the frame (null when the window is gone).
  static skin_frame* apply(HWND window, const std::string& skin, int flags, int border, int caption);
  // The window's frame, applied first (from its style) when it has none.
  static skin_frame* attach(HWND window, const std::string& skin, int border = -1, int caption = -1);
  static skin_frame* find(HWND window);

  static void set_control_color(HWND window, uint32_t colour);
  // False when the window has no frame.
  static bool set_caption(HWND window, const std::u16string& text);
  // Frames with a caption only: a new skin name and element state.
  static void set_skin(HWND window, int state, const std::string& skin);
  static void repaint(HWND window);

  virtual ~skin_frame();
  skin_frame(const skin_frame&) = delete;
  skin_frame& operator=(const skin_frame&) = delete;

  // slot >= 0 appends a button at that slot; slot < 0 replaces the values of
  // button number -slot (the first is number 1). Zero message, command and
  // styles leave those fields 0.
  void set_caption_button(int slot, int image, UINT message, WPARAM command, DWORD required_style,
                          DWORD excluded_style, const std::string& tip_key, const std::u16string& text);

  HWND window() const { return window_; }
  const std::string& skin_name() const { return skin_; }
  int element_state() const { return state_; }
  int border() const { return border_; }
  int caption() const { return caption_; }
  bool skinned() const { return skinned_; }
  bool has_caption() const { return has_caption_; }
  bool paints_background() const { return paints_background_; }
  bool shaped() const { return shaped_; }
  uint32_t control_color() const { return control_color_; }
  const std::u16string& rich_caption() const { return rich_caption_; }
  const std::vector<caption_button>& caption_buttons() const { return buttons_; }
  int hovered_button() const { return hovered_; }
  int pressed_button() const { return pressed_; }
  // True while a system move or the system menu runs.
  bool busy() const { return busy_; }
  // The painted window (null before the first paint).
  HDC buffer_dc() const;

 private:
  friend LRESULT CALLBACK skin_frame_wnd_proc(HWND, UINT, WPARAM, LPARAM);
  struct buffer;
  skin_frame(HWND window, WNDPROC previous, bool unicode);

  void configure(const std::string& skin, int flags, int border, int caption);
  void add_standard_caption_buttons();
  void update(bool force);
  void paint_buffer();
  void paint_skin(HDC dc);
  void cut_shape();
  void draw_caption_buttons(HDC dc);
  void draw_caption_button(HDC dc, int index);
  void redraw_caption_button(int index);
  void set_rich_caption(const std::u16string& text);
  frame_hit hit_test(POINT screen_point);
  int button_at(POINT screen_point) const;
  void show_system_menu(POINT screen_point);
  void end_hover();

  LRESULT call_previous(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool handle_caption(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
  LRESULT control_colours(UINT message, WPARAM wparam, LPARAM lparam);
  void paint_non_client();
  void copy_buffer_to(HDC dc);

  HWND window_;
  WNDPROC previous_;
  bool unicode_;
  std::string skin_;
  int state_ = 0;
  bool paints_background_ = false;
  bool skinned_ = false;
  bool has_caption_ = false;
  bool shaped_ = false;
  bool keep_region_ = false;
  int border_ = 0;
  int caption_ = 0;
  uint32_t control_color_;
  RECT window_rect_{};
  RECT client_rect_{};
  RECT screen_client_{};
  HRGN non_client_ = nullptr;
  std::unique_ptr<buffer> buffer_;
  std::u16string rich_caption_;
  std::vector<caption_button> buttons_;
  int hovered_ = -1;
  int pressed_ = -1;
  int tip_button_ = -1;  // the button whose tip the hit test showed last
  WPARAM last_activation_ = static_cast<WPARAM>(-10);
  LRESULT last_hit_ = -1;
  bool busy_ = false;
};

LRESULT CALLBACK skin_frame_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Stores the narrow-window-text mode and the caption-button strip (the
// caller keeps the bitmap), and loads "cli-bk.bmp" from the program's folder
// as the brush behind transparent controls (none when the file is missing).
void init_skin_controls(bool narrow_mode, HBITMAP caption_strip);
// The brush behind transparent controls, or null.
HBRUSH skin_background_brush();

// Automatic skinning of dialogs (on at start).
void set_skinning_enabled(bool enabled);
bool skinning_enabled();

// When skinning is enabled and the window has no frame: its frame from the
// style, then its children.
void skin_dialog(HWND window);
// Buttons become skinned buttons, edits get frames, plain statics rich views.
void skin_children(HWND window);

// The window's class name equals `name`, ignoring ASCII case.
bool window_class_is(HWND window, std::u16string_view name);

// XOR-combines into `region` a one-pixel-high rectangle for each horizontal
// run of key-coloured pixels (the colour at the image's (0, 0)) of the
// source rectangle, placed relative to its top-left corner: starting from a
// full rectangle, the key colour is cut out. Pixels inside `inner` (source
// coordinates relative to the rectangle; null for none) are skipped. The
// pixels are read in one GetDIBits of the bitmap selected into dc.
void region_from_bitmap(const RECT& source, HRGN region, HDC dc, const RECT* inner);
