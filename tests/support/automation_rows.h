// The in-process automation interface as a test driver reads it: the rows
// of an answer, windows by title and children by id, requests that worked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/user/automation.h"

namespace orx::test {

// The rows of an automation answer after its "OK" line, split at tabs.
inline std::vector<std::vector<std::string>> answer_rows(const std::string& request) {
  std::istringstream lines(orx::platform::user::automation::answer(request));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  if (!std::getline(lines, line) || line.rfind("OK", 0) != 0) return rows;
  while (std::getline(lines, line) && line != "END") {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    rows.push_back(std::move(fields));
  }
  return rows;
}

inline std::string window_number(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

inline bool automation_ok(const std::string& request) {
  return orx::platform::user::automation::answer(request).rfind("OK", 0) == 0;
}

// The first top-level window with that title (only a visible one when asked).
inline HWND window_titled(const std::string& title, bool visible_only = false) {
  for (const auto& row : answer_rows("windows")) {
    if (row.size() >= 5 && row[2] == title && (!visible_only || row[4] == "1")) {
      return reinterpret_cast<HWND>(std::stoull(row[0]));
    }
  }
  return nullptr;
}

inline HWND child_with_id(HWND dialog, int id) {
  for (const auto& row : answer_rows("children " + window_number(dialog))) {
    if (row.size() >= 2 && row[0] == std::to_string(id)) return reinterpret_cast<HWND>(std::stoull(row[1]));
  }
  return nullptr;
}

}  // namespace orx::test
