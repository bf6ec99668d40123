// One running program (desk or client role) for an end-to-end test: a folder
// of its own (working folder with its ORXConfiguration.ini, registry file,
// configuration and data homes, runtime folder), the automation socket it is
// driven through, and a receiver of the host events it posts
// ("--notification-thread"), which shares its runtime folder. Every wait is
// bounded; the destructor stops the program and the receiver.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/main_dialog.h"
#include "tests/e2e/support/automation_link.h"
#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

namespace e2e {

using namespace std::chrono_literals;

enum class role { desk, client };

// Controls of the main window the tests use.
namespace control = ::main_ids;

// The main window's title in each role.
std::string main_title(role side);

// A value of the program's registry file, under the program's own key
// ("Software\ZELK\ZELK ORX Beam\" + key), as binary bytes.
struct registry_value {
  std::string key, name, data;
};

struct instance_options {
  // Keys of the role's section of ORXConfiguration.ini ("ProxyHost", ...).
  std::map<std::string, std::string> settings;
  std::vector<std::string> arguments;  // after the program name; "-debug" is added
  // Extra environment (e.g. DISPLAY); the program is headless unless it sets
  // ORX_HEADLESS=0 and DISPLAY.
  std::vector<std::pair<std::string, std::string>> environment;
  // A receiver of the host events (needs a test program: it runs the
  // program's host body in a child).
  bool host_events = true;
  // Written to its registry file before it starts.
  std::vector<registry_value> registry;
};

class program_instance {
 public:
  program_instance(role side, instance_options options);
  ~program_instance();
  program_instance(const program_instance&) = delete;
  program_instance& operator=(const program_instance&) = delete;

  role side() const { return side_; }
  orx::test::program& process() { return *program_; }
  // The path of a name in the working folder.
  std::string work_file(const std::string& name) const;

  automation_link& automation();
  // The main window's handle once it is visible (throws when it is not within
  // the limit).
  long main_window(std::chrono::milliseconds limit = 30s);
  long control_handle(int id);
  std::string control_text(int id);
  // Polls the control's text until it holds the part.
  bool wait_for_control_text(int id, const std::string& part, std::chrono::milliseconds limit);
  // Types the line into the chat input and presses Send.
  void send_chat(const std::string& line);
  // A visible top-level window with that title, other than the main window
  // (a message box); its handle or 0.
  long wait_for_window(const std::string& title, std::chrono::milliseconds limit);
  // Presses the button of a window by its text (without '&').
  void press(long window, const std::string& button_text);

  // The program's log (its standard error with -debug).
  std::string log() const { return program_->errors(); }
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit);

  // Host events (wParam values) posted so far, in order (with host_events).
  std::vector<long long> host_events();
  bool wait_for_host_event(long long event, std::chrono::milliseconds limit);
  // Waits until the event has come that many times in all.
  bool wait_for_host_event_count(long long event, size_t count, std::chrono::milliseconds limit);

  // Waits for the program's end; its status, or nothing when it still runs.
  std::optional<orx::test::exit_status> wait_for_end(std::chrono::milliseconds limit);
  // What the program left behind after its end: its temporary files in the
  // working folder and its endpoints in the runtime folder.
  std::vector<std::string> leftovers();

 private:
  role side_;
  orx::test::temp_folder root_;
  std::string work_, home_, runtime_;
  std::vector<std::string> temporary_names_;
  std::unique_ptr<orx::test::program> receiver_;
  std::unique_ptr<orx::test::program> program_;
  std::unique_ptr<automation_link> automation_;
  long main_window_ = 0;
  std::map<int, long> controls_;
};

}  // namespace e2e
