// Registers the message table of the built-in "wininet.dll" module.
#pragma once

namespace orx::platform::inet {

void register_wininet_error_texts();

}  // namespace orx::platform::inet
