// The clipboard's text as the display back-ends exchange it with other
// programs: a back-end that owns the system selection reads it from here,
// and puts text another program offers here.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orx::platform::user::clipboard {

// The text on the clipboard now (CF_UNICODETEXT, else CF_TEXT), if any.
std::optional<std::u16string> current_text();
// Replaces the clipboard's contents with text from outside.
void set_text_from_outside(const std::u16string& text);
// Called after the program changes the clipboard (the back-end claims the
// selection); one listener at a time.
void set_change_listener(std::function<void()> listener);
// Asked before the program reads the clipboard (once while it has the
// clipboard open): the text another program offers now, if any. The
// back-end that shares the system selection answers within a bounded wait.
void set_outside_reader(std::function<std::optional<std::u16string>()> reader);

}  // namespace orx::platform::user::clipboard
