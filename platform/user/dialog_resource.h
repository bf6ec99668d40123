// Dialog templates from the resource table (RT_DIALOG by module and name).
#pragma once

#include "platform/kernel/resource_table.h"
#include "platform/user/dialog_template.h"

namespace orx::platform {

// The template's description, or nothing: when there is no such resource
// the lookup's error stays set; a resource that does not read as a
// template gives ERROR_INVALID_DATA.
std::optional<dialog_description> load_dialog_template(HMODULE module, LPCSTR name);
std::optional<dialog_description> load_dialog_template(HMODULE module, LPCWSTR name);

}  // namespace orx::platform
