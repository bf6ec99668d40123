/*
 * Reads a whole file, splits it into lines and stores each key=value line under the section named
 * last. Entries already in the caller's map count as earlier ones, so several files can be merged
 * by repeated calls.
 */
#include "client/gui/lang-ini.h"

#include "vora-rpt/core/kstd-string.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-log.h"

#include <vector>

#include "client/gui/gui-text.h"

namespace {

constexpr vora::log_channel ini_log("read_ini_file", true);

// A section line holds "[" and then "]"; anything else without "=" is skipped.
bool section_name(const std::string& line, std::string& name) {
  std::size_t open = line.find('[');
  std::size_t close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name = line.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace

bool read_ini_file(const std::string& path, lang_sections& sections, bool overwrite) {
  try {
    ini_log.log("ini file %1%", path);
    std::string text = mmap::read_all(path);
    ini_log.log("got size %1%", text.size());
    std::vector<std::string> lines;
    kstd::split_lines(text, lines);
    ini_log.log("parsing size %1%", lines.size());
    std::string section;
    for (std::string& line : lines) {
      kstd::trim(line);
      std::size_t equals = line.find('=');
      if (equals == std::string::npos) {
        // A line that names no section leaves the earlier one in force.
        section_name(line, section);
        continue;
      }
      // The first "=" splits the line, so a value may hold more of them; spaces beside it stay
      // part of the key or value.
      std::string key = line.substr(0, equals);
      std::string value = line.substr(equals + 1);
      ini_log.log("adding [%1%][%2%]=%3%", section, key, value);
      // The section comes into being with its first entry; a bare header adds nothing.
      lang_section& entries = sections[section];
      auto found = entries.find(key);
      if (found == entries.end())
        entries.emplace(key, text_to_wide_utf8(value));
      else if (overwrite)
        found->second = text_to_wide_utf8(value);
    }
    return true;
  } catch (...) {
    return false;
  }
}
