// The shipped language files loaded into the process's store, English
// current, for the tests of the program's windows.
#pragma once

#include <string>

#include "client/app/app_resources.h"
#include "client/gui/lang-store.h"

namespace orx::test {

inline const std::string shipped_data_folder = ORX_SOURCE_DIR "/client/data/files";

inline void use_shipped_languages(const std::string& current = "English") {
  register_app_resources();
  load_language_files(shipped_data_folder, {"English", "Deutsch"}, true);
  set_current_language(current);
}

}  // namespace orx::test
