// The command line's options and the event actions they and the
// configuration leave in the action table.
#include "client/app/command_line.h"

#include <windows.h>

#include "client/app/main_dialog.h"
#include "client/app/start_up.h"
#include "vora-rpt/core/kstd-url.h"
#include "vora-rpt/core/vora-file.h"
#include "vora-rpt/core/vora-registry.h"

// A failed match leaves position alone, so the else-if chain in parse_command_line can try the
// next option on the same token. A following token is taken as the value whatever it looks like,
// even if it starts with "--".
bool match_argument(const std::vector<std::string>& arguments, const char* option, std::size_t& position,
                    bool takes_value) {
  if (position >= arguments.size() || arguments[position] != option) return false;
  if (!takes_value) return true;
  if (position + 1 >= arguments.size()) return false;
  ++position;
  return true;
}

// Plain and show exclude each other, while tallow goes with either: "tallowbridgeSHOW" sets show
// and tallow. The comparison is exact, and an unknown mode leaves all three false.
custom_mode_marks marks_of_custom_mode(const std::string& mode) {
  custom_mode_marks marks;
  marks.plain = mode == "brambletap" || mode == "tallowbridge";
  marks.show = mode == "brambletapSHOW" || mode == "tallowbridgeSHOW";
  marks.tallow = mode == "tallowbridge" || mode == "tallowbridgeSHOW";
  return marks;
}

// Splits "module?key=value&key" and stores each key under its module and event; without '?' the
// module is "main". "desktop?view" for "connect" gives actions["desktop"]["connect"]["view"] an
// empty value. A key set again replaces the earlier value.
void CORXDialog::add_action(const std::string& action_text, const std::string& event) {
  try {
    std::string module = "main";
    std::string query = action_text;
    if (std::size_t mark = action_text.find('?'); mark != std::string::npos) {
      module = action_text.substr(0, mark);
      query = action_text.substr(mark + 1);
    }
    // A key without '=' takes an empty value.
    std::string with_values;
    std::size_t start = 0;
    // The loop also runs with start equal to the size, so an empty query makes one pass; after the
    // last pair start is size + 1 and the loop ends.
    while (start <= query.size()) {
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(start, end - start);
      if (!pair.empty() && pair.find('=') == std::string::npos) pair += '=';
      if (!with_values.empty()) with_values += '&';
      with_values += pair;
      start = end + 1;
    }
    // The whole query is parsed before the first store, so a query that fails to parse adds
    // nothing to the table.
    for (auto& [key, value] : kstd::parse_query(with_values)) actions[module][event][key] = value;
  } catch (...) {
  }
}

// Looks in the "main" module only. When the key is missing, value is left unchanged; it may be
// null to test for presence.
bool CORXDialog::get_action_value(const std::string& event, const std::string& key, std::string* value) const {
  auto module = actions.find("main");
  if (module == actions.end()) return false;
  auto keys = module->second.find(event);
  if (keys == module->second.end()) return false;
  auto found = keys->second.find(key);
  if (found == keys->second.end()) return false;
  if (value) *value = found->second;
  return true;
}

// A missing key is not equal to an empty text; the result is false.
bool CORXDialog::action_equals(const std::string& event, const std::string& key, const std::string& text) const {
  std::string value;
  return get_action_value(event, key, &value) && value == text;
}

void CORXDialog::parse_command_line(const std::vector<std::string>& arguments) {
  notify_thread_id = 0;
  notify_message = WM_USER;
  get_code = false;
  code_file_name = vora::expand_filename("code_file.orx");
  exit_files::set(exit_files::code_file, code_file_name);
  // The default goes in first so that a later option, such as "--on-load" with its own pos, can
  // replace it.
  add_action("pos=center", "load");

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (match_argument(arguments, "--custom", i, true)) {
      const custom_mode_marks marks = marks_of_custom_mode(arguments[i]);
      // On the client "brambletap" shows the desktop and grants control, and "brambletapSHOW"
      // views instead. On the desk "brambletapSHOW" shows and grants, while the plain mode adds no
      // desktop action.
      if ((is_client && marks.plain) || (!is_client && marks.show)) add_action("desktop?show&control=grant", "connect");
      if (is_client && marks.show) add_action("desktop?view", "connect");
      if (marks.plain || marks.show) {
        add_action("main?iconize", "load");
        // The expand=manual value is what draw_queued_chat_lines checks before it restores a
        // minimised window.
        add_action("main?iconize&expand=manual", "connect");
      }
      if (marks.tallow) {
        // Replaces the centred position stored above, because both use the key "pos" of the "load"
        // event.
        add_action("main?sticky&pos=rightbottom(0,0)", "load");
        add_action("video?stream", "connect");
        add_action("audio?stream", "connect");
      }
      // The mode text matches none of the options below.
    }
    const std::string& token = arguments[i];
    // The event name is what follows the five characters "--on-", so "--on-connect" adds to
    // "connect". As the last token it has no action text and falls through to the options below.
    if (token.rfind("--on-", 0) == 0 && i + 1 < arguments.size()) {
      add_action(arguments[i + 1], token.substr(5));
      ++i;
      continue;
    }
    if (match_argument(arguments, "--output-file", i, true)) {
      code_file_name = vora::expand_filename(arguments[i]);
      output_file_given = true;
    } else if (match_argument(arguments, "--auto-close", i, false)) {
      auto_close = true;
    } else if (match_argument(arguments, "--silent", i, false)) {
      ask_questions = 0;
    } else if (match_argument(arguments, "--notification-thread", i, true)) {
      // Text that is not a number gives 0, the same as leaving the option out.
      notify_thread_id = static_cast<DWORD>(std::atoi(arguments[i].c_str()));
    } else if (match_argument(arguments, "--notification-message", i, true)) {
      notify_message = static_cast<UINT>(std::atoi(arguments[i].c_str()));
    } else if (match_argument(arguments, "--session-message", i, true)) {
      session_message = kstd::parse_query(arguments[i]);
    } else if (match_argument(arguments, "--proxy-notification", i, true)) {
      proxy_notification = arguments[i];
    } else if (match_argument(arguments, "--open-at-end", i, true)) {
      // Encoding keeps an '&' or '=' inside the address from being split as further keys by
      // add_action.
      add_action("main?open_url=" + kstd::url_encode(arguments[i]), "disconnect");
    } else if (is_client && match_argument(arguments, "--connect", i, true)) {
      // The side is tested before match_argument, so on the desk position does not move and the
      // value is then examined as a token of its own.
      connect_code = arguments[i];
    } else if (is_client && match_argument(arguments, "--touch-pad", i, false)) {
      touch_pad_requested = true;
    } else if (!is_client && match_argument(arguments, "--username", i, true)) {
      relay_user_name = arguments[i];
    } else if (!is_client && match_argument(arguments, "--password", i, true)) {
      relay_password = arguments[i];
    } else if (!is_client && match_argument(arguments, "--get-code", i, false)) {
      get_code = true;
    }
  }
}

namespace {

// A flag action: on unless its value holds an 'f' ("false", "off").
bool flag_value(const std::string& value) { return value.find('f') == std::string::npos; }

}  // namespace

// Applies the "main" module's keys for one event; actions for other modules are not run here. Keys
// that are absent leave their setting as it is.
void CORXDialog::run_main_actions(const std::string& event) {
  std::string value;
  if (get_action_value(event, "priority", &value)) {
    registry_set_string("", "running_priority", value);
    apply_running_priority();
  }
  if (get_action_value(event, "logo", &value)) load_logo(value);
  bool changed = false;
  if (get_action_value(event, "sticky", &value)) {
    // An empty value switches the flag on, so a bare "main?sticky" is enough.
    sticky = flag_value(value);
    changed = true;
  }
  if (get_action_value(event, "iconize", &value)) {
    const bool iconize = flag_value(value);
    // Iconize counts as a change only when it differs from the current state, whereas a sticky key
    // always causes the refresh below. One refresh covers both.
    changed = changed || iconize != iconized;
    iconized = iconize;
  }
  if (changed) {
    update_status();
    update_layout();
  }
  if (get_action_value(event, "pos", &value)) set_position(value);
  if (get_action_value(event, "open_url", &value)) vora::open_url_in_browser(value, true);
}
