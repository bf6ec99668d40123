/*
 * Starts a desk or client program in folders of its own and lets a test drive and watch it. The
 * constructor writes configuration and registry before the launch, and starts the receiver first
 * because its thread id goes on the program's command line. Window work then runs over the
 * automation link, opened on first use, while event checks search the receiver's output. Handles
 * of the main window and its controls are cached once found, so they are taken to stay the same
 * for the program's life.
 */
#include "tests/e2e/support/program_instance.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/registry/registry_store.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

const std::string program_folder = ORX_BINARY_DIR "/client";

std::string section_of(role side) { return side == role::desk ? "ORXDeskBeam" : "ORXClientBeam"; }

std::string ini_text(role side, const std::map<std::string, std::string>& settings) {
  std::string text = "[ORXLanguage]\r\nlanguage0=English\r\n[" + section_of(side) + "]\r\n";
  for (const auto& [key, value] : settings) text += key + "=" + value + "\r\n";
  return text;
}

// The receiver is this test program again, running its host body with the
// instance's runtime folder, so the program's thread messages reach it.
std::unique_ptr<orx::test::program> start_receiver(const std::string& runtime) {
  orx::test::program_options options;
  // The link leads to the running test binary. The filter picks the receiver alone, and its
  // DISABLED_ name needs the second flag to run at all.
  options.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=E2eHostEvents.DISABLED_receiver_host",
                  "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
  options.env = {{"XDG_RUNTIME_DIR", runtime}, {"ORX_HEADLESS", "1"}};
  // Both would otherwise be inherited from the test's own environment.
  options.unset_env = {"DISPLAY", "ORX_AUTOMATION"};
  options.input_pipe = true;  // it ends with its input
  auto receiver = std::make_unique<orx::test::program>(std::move(options));
  // The receiver prints this line after it has made its message queue. Starting the program only
  // then means that its first message has a queue to go to.
  if (!receiver->wait_for_output("host thread ", 30s)) {
    throw std::runtime_error("the host event receiver did not start: " + receiver->errors());
  }
  return receiver;
}

// Passes over other output before the id; 12 is the length of "host thread ", so "host thread
// 4711" gives "4711".
std::string receiver_thread(orx::test::program& receiver) {
  for (;;) {
    std::string line = receiver.read_line(10s);
    if (line.rfind("host thread ", 0) == 0) return line.substr(12);
  }
}

void write_registry(const std::string& file, const std::vector<registry_value>& values) {
  namespace registry = orx::platform::registry;
  registry::file_store store(file, true);
  const LONG saved = store.update([&](registry::key_node& top) -> LONG {
    for (const registry_value& value : values) {
      std::vector<std::string> path{"HKEY_CURRENT_USER", "Software", "ZELK", "ZELK ORX Beam"};
      for (std::string& part : registry::split_key_path(value.key)) path.push_back(std::move(part));
      // Entries are filed under the case-folded name and keep the given spelling in the value.
      // Names that differ only in case share one entry, and the last one wins.
      top.create(path, nullptr).values[registry::fold_case(value.name)] = {value.name, REG_BINARY, value.data};
    }
    return ERROR_SUCCESS;
  });
  if (saved != ERROR_SUCCESS) throw std::runtime_error("cannot write the registry file " + file);
}

// Values of the "--output-file" argument, which the program removes at exit.
std::vector<std::string> temporary_names(const std::vector<std::string>& arguments) {
  std::vector<std::string> names{"code_file.orx", "gui_start.out", "logfile.log"};
  // The bound leaves room for the value, so an "--output-file" at the very end adds no name.
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--output-file") names.push_back(arguments[i + 1]);
  return names;
}

}  // namespace

// The client's trailing spaces count, because main_window() compares the whole title.
std::string main_title(role side) { return side == role::desk ? "ORX Beam Desk" : "Selvanticor     "; }

// The paths are built from root_, which is declared before them in the class and so is made first.
// Moving it below them would break this.
program_instance::program_instance(role side, instance_options options)
    : side_(side), work_(root_ / "work"), home_(root_ / "home"), runtime_(root_ / "runtime") {
  for (const std::string& folder : {work_, home_, runtime_}) fs::create_directories(folder);
  // The XDG base directory rules ask for a runtime folder that its owner alone can enter.
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  orx::test::write_binary_file(work_ + "/ORXConfiguration.ini", ini_text(side, options.settings));
  temporary_names_ = temporary_names(options.arguments);
  if (!options.registry.empty()) write_registry(home_ + "/registry", options.registry);

  orx::test::program_options run;
  run.argv = {program_folder + (side == role::desk ? "/orxdesk" : "/orxclient"), "-debug"};
  if (options.host_events) {
    receiver_ = start_receiver(runtime_);
    run.argv.push_back("--notification-thread");
    // The id is known only once the receiver runs, so this has to stay ahead of the program's
    // start. The test's own arguments follow it.
    run.argv.push_back(receiver_thread(*receiver_));
  }
  run.argv.insert(run.argv.end(), options.arguments.begin(), options.arguments.end());
  run.working_folder = work_;
  run.env = {{"ORX_HEADLESS", "1"},
             {"XDG_RUNTIME_DIR", runtime_},
             {"XDG_CONFIG_HOME", home_ + "/config"},
             {"XDG_DATA_HOME", home_ + "/data"},
             {"ORX_REGISTRY_FILE", home_ + "/registry"},
             {"ORX_AUTOMATION", home_ + "/automation.sock"}};
  run.unset_env = {"DISPLAY"};
  // A given entry replaces the default of the same name and takes the name off the unset list.
  // With ORX_HEADLESS=0 and DISPLAY=:5, the "1" above is dropped and DISPLAY reaches the program.
  for (const auto& [name, value] : options.environment) {
    auto same = [&](const auto& entry) { return entry.first == name; };
    std::erase_if(run.env, same);
    run.env.emplace_back(name, value);
    std::erase(run.unset_env, name);
  }
  program_ = std::make_unique<orx::test::program>(std::move(run));
}

// The receiver is stopped last, so it is still there for events that the program posts while it is
// being stopped.
program_instance::~program_instance() {
  automation_.reset();
  program_->stop(5s);
  if (receiver_) receiver_->stop(5s);
}

std::string program_instance::work_file(const std::string& name) const { return work_ + "/" + name; }

automation_link& program_instance::automation() {
  // The first call may wait up to 30 s for the program to open its socket. If that throws,
  // automation_ stays empty and a later call tries again.
  if (!automation_) automation_ = std::make_unique<automation_link>(home_ + "/automation.sock", 30s);
  return *automation_;
}

// Looks at least once, even with a zero limit. The first call may also spend the connection time
// of automation(), which is not counted inside a single look, so it can last longer than the
// limit.
long program_instance::main_window(std::chrono::milliseconds limit) {
  if (main_window_ != 0) return main_window_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string title = main_title(side_);
  do {
    for (const top_window& window : automation().windows()) {
      // The handle is kept for later calls and for wait_for_window(), which uses it to leave the
      // main window out.
      if (window.title == title && window.visible) return main_window_ = window.handle;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline && program_->running());
  throw std::runtime_error("no main window \"" + title + "\"; log:\n" + log());
}

// Waits for the main window but not for the control: one that is absent from the list throws at
// once. Hidden and disabled controls are found too, and only successful look-ups are cached.
long program_instance::control_handle(int id) {
  auto known = controls_.find(id);
  if (known != controls_.end()) return known->second;
  for (const child_window& child : automation().children(main_window())) {
    if (child.id == id) return controls_[id] = child.handle;
  }
  throw std::runtime_error("the main window has no control " + std::to_string(id));
}

std::string program_instance::control_text(int id) { return automation().text(control_handle(id)); }

bool program_instance::wait_for_control_text(int id, const std::string& part, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The text is read before the time is checked, so a zero limit still gets one look.
    if (control_text(id).find(part) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline || !program_->running()) return false;
    std::this_thread::sleep_for(10ms);
  }
}

void program_instance::send_chat(const std::string& line) {
  // An empty line passes the wait below at once if the input reads as empty, so it proves nothing
  // about Send.
  const long input = control_handle(control::chat_input);
  automation().set_text(input, line);
  automation().click(control_handle(control::send_button));
  // The click is queued input: the line has gone once Send has emptied the
  // input, and only then may the next text be set.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!automation().text(input).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("Send did not take \"" + line + "\"");
    std::this_thread::sleep_for(5ms);
  }
}

// main_window_ is 0 until main_window() has found it. Before that, a main window with the wanted
// title would be returned as well, so call main_window() first where titles may be equal.
long program_instance::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const top_window& window : automation().windows()) {
      if (window.title == title && window.visible && window.handle != main_window_) return window.handle;
    }
    if (std::chrono::steady_clock::now() >= deadline || !program_->running()) return 0;
    std::this_thread::sleep_for(50ms);
  }
}

void program_instance::press(long window, const std::string& button_text) {
  for (const child_window& child : automation().children(window)) {
    std::string text = child.text;
    // Only the window's text loses its '&', so "&Yes" is found by "Yes" but not by "&Yes".
    std::erase(text, '&');
    // The class is not checked: the first visible child with this text is clicked, even if it is a
    // label.
    if (text == button_text && child.visible) {
      automation().click(child.handle);
      return;
    }
  }
  throw std::runtime_error("no button \"" + button_text + "\"");
}

bool program_instance::wait_for_log(const std::string& text, std::chrono::milliseconds limit) {
  return program_->wait_for_output(text, limit, true);
}

std::vector<long long> program_instance::host_events() {
  std::vector<long long> events;
  if (!receiver_) return events;
  const std::string output = receiver_->output();
  const std::string prefix = "host event ";
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    // stoll stops at the space after the number, so "host event 7 0 message 1024" adds 7, the
    // wParam, and the rest is ignored.
    events.push_back(std::stoll(output.substr(at + prefix.size())));
  }
  return events;
}

bool program_instance::wait_for_host_event(long long event, std::chrono::milliseconds limit) {
  // The closing space keeps event 2 from matching "host event 25 ". Without a receiver the answer
  // is false at once.
  return receiver_ && receiver_->wait_for_output("host event " + std::to_string(event) + " ", limit);
}

bool program_instance::wait_for_host_event_count(long long event, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The whole output is counted anew in each round, so events from before the call count. After
    // one event has come, waiting for the next takes a count of 2.
    const std::vector<long long> events = host_events();
    if (static_cast<size_t>(std::count(events.begin(), events.end(), event)) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline || !program_->running()) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<orx::test::exit_status> program_instance::wait_for_end(std::chrono::milliseconds limit) {
  return program_->wait(limit);
}

std::vector<std::string> program_instance::leftovers() {
  std::vector<std::string> left;
  for (const std::string& name : temporary_names_)
    if (fs::exists(work_ + "/" + name)) left.push_back(name);
  // Endpoints are known by the process id at the end of their name: for 123, "a-123" and "a_123"
  // are reported and "a-4123" is not. A missing folder gives no entries instead of an exception.
  const std::string pid = std::to_string(program_->pid());
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(runtime_ + "/orx", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-" + pid) || name.ends_with("_" + pid)) left.push_back("runtime/" + name);
  }
  return left;
}

}  // namespace e2e
