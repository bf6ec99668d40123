/*
 * Finds the executable's directory and joins file names to a folder.
 */
#include "client/gui/program-folder.h"

#include <windows.h>

#include "vora-rpt/core/vora-file.h"

std::string program_folder() {
  char path[4096] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path cut to fit the buffer returns the buffer's size, so it counts as unknown.
  if (length == 0 || length >= sizeof path) return {};
  return vora::directory_part(std::string(path, length));
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}
