/*
 * Finds a dialog resource by ANSI or wide name, locks its bytes and hands them with their size to
 * parse_dialog_template. Both public overloads run through one template, where the name's type
 * picks the matching lookup.
 */
#include <windows.h>

#include "platform/user/dialog_resource.h"

namespace orx::platform {
namespace {

HRSRC find(HMODULE module, LPCSTR name, LPCSTR type) { return FindResourceA(module, name, type); }
HRSRC find(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceW(module, name, type); }

template <class Name>
std::optional<dialog_description> load(HMODULE module, Name name, Name type) {
  HRSRC found = find(module, name, type);
  if (!found) return std::nullopt;
  DWORD size = SizeofResource(module, found);
  const void* bytes = LockResource(LoadResource(module, found));
  if (!bytes) return std::nullopt;
  auto dialog = parse_dialog_template(bytes, size);
  if (!dialog) SetLastError(ERROR_INVALID_DATA);
  return dialog;
}


}  // namespace

std::optional<dialog_description> load_dialog_template(HMODULE module, LPCSTR name) {
  return load<LPCSTR>(module, name, RT_DIALOG);
}

std::optional<dialog_description> load_dialog_template(HMODULE module, LPCWSTR name) {
  // RT_DIALOG is ordinal 5, but its macro has the character type of the build, so the wide form is
  // spelled out.
  return load<LPCWSTR>(module, name, MAKEINTRESOURCEW(5));
}

}  // namespace orx::platform
