// The main window's look: the status by role, connection state and the
// plugins' status bits; the iconized form; placement by a position spec;
// the logo from a file or a web address; the process priority and the log
// viewer. The rules are here as plain functions so that they can be checked
// without a window.
#pragma once

#include <windows.h>

#include "vora-rpt/core/vora-thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CORXDialog;

// Status codes and their names (textures and status-text prefixes).
inline constexpr int status_reconnecting = -1;
std::string status_name(int code);
// The status code the role, state and status bits give.
int status_code(bool is_client, int connection_state, int status_bits);
bool is_connected_state(int connection_state);
// 2 connected, plus 4 with status bit 0x100 and 8 with bit 0x800.
int host_status_event(int status_bits);

// Sets the status picture and status texts of the code's name; returns the
// frame skin name (the status name, or "iconized").
std::string status_icon_name(int code, CORXDialog& dialog);

// Keeps both buttons owner-drawn and makes the new one the default.
void set_default_button(HWND window, int old_default_id, int new_default_id);

// Where a position spec ("center", "lefttop", "rightbottom", "righttop",
// "leftbottom", each optionally followed by "(x,y)") puts a window of that
// size in the work area; nothing for an invalid spec.
std::optional<POINT> position_for_spec(const std::string& spec, const RECT& work_area, SIZE window);

// The size a logo of that size takes in a box, proportions kept.
SIZE fit_logo(SIZE bitmap, SIZE box);

// The file a downloaded logo is written to: the last part of the URL's path
// when it is a plain ".bmp" name, else empty (a private temporary file).
std::string logo_file_name(const std::string& url_path);

// Largest logo body accepted.
inline constexpr int64_t max_logo_size = 8 * 1024 * 1024;

// One HTTP(S) GET as the logo download needs it (the WinINet one-shot
// download in the program, something else in tests).
class logo_fetch {
 public:
  virtual ~logo_fetch() = default;
  // The announced Content-Length, or -1 when the reply states none.
  virtual int64_t get(const std::string& host, uint16_t port, bool secure, HWND parent,
                      const std::string& target) = 0;
  // The next piece of the body; empty at its end.
  virtual std::string receive() = 0;
};

// Reads the body the reply announced: stops at its end, fails on a body
// that ends early, on a missing length and on one above max_logo_size.
std::string read_logo_body(logo_fetch& fetch, const std::string& url, HWND parent);

// The fetch the program uses (WinINet's one-shot download); tests may put
// another one in its place (null restores the default).
using logo_fetch_factory = std::function<std::unique_ptr<logo_fetch>()>;
void set_logo_fetch_factory(logo_fetch_factory factory);

// Downloads a logo on a thread of its own and loads it.
class url_download_thread : public vora::thread {
 public:
  url_download_thread(CORXDialog& dialog, std::string url);
  void run() override;

 private:
  CORXDialog& dialog_;
  std::string url_;
};

// HIGH_PRIORITY_CLASS for exactly "high", else NORMAL_PRIORITY_CLASS.
DWORD priority_class_for(const std::string& setting);

// The shape of cell `cell` of a skin texture stretched to width x height:
// the pixels that differ from the cell's top-left one. Null when the store
// has no such texture or the size is empty; the caller owns the region.
HRGN texture_cell_region(int texture, int cell, int width, int height);
