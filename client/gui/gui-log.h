// The GUI log: short lines about what the dialogs and the application do.
// Its target is off (nothing is written), debug (lines go to the library log
// on the channel "dialog") or an open file ("time : text" lines, flushed at
// once). Lines may come from any thread; switching the target and writing a
// line take the same lock, so a line never meets a half-rotated file.
#pragma once

#include <string>

enum class gui_log_mode { off, debug, file };

// Writes one trimmed line to the current target; nothing when it is off.
void log_gui(const char* text);
void log_gui_string(const std::string& text);

gui_log_mode current_gui_log_mode();

// Closes the file when one is open; the log is off afterwards.
void set_gui_log_off();

// Closes the file when one is open and sends further lines to the library log.
void set_gui_log_debug();

// Closes the current file, renames an existing file at `path` to `keep_as`
// (when `keep_as` is not empty; a failed rename is ignored) and opens `path`
// for appending. Returns false, with the log off, when it cannot be opened.
bool rotate_gui_log_file(const std::string& path, const std::string& keep_as);
