// What the automation protocol's command files share: texts as they travel
// (UTF-8 with line breaks escaped), window numbers, and the commands added to
// the first set.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace orx::platform::user::automation {

std::string utf8(const std::u16string& text);
// The next word as a live window's number; null when it is not one.
HWND parse_window(std::istringstream& in);
std::string number(HWND w);

// The reply to one of the added commands (pointer input, typed text and
// chords, a control's rectangle and state, list-view rows, a progress
// bar's position); nothing when the command is not one of them.
std::optional<std::string> answer_more(const std::string& command, std::istringstream& arguments);

// The text the toolkit says a window shows (its own painting of a skinned
// control), asked before the window's own text; nothing: not known.
std::optional<std::u16string> reported_text(HWND window);

}  // namespace orx::platform::user::automation
