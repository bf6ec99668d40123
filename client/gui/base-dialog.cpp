/*
 * Runs a dialog object around one modeless window and a private message loop. The object's pointer
 * travels as the creation parameter, is stored in the window's user data on WM_INITDIALOG, and
 * from then on lets the one dialog procedure call the object's virtual methods. Handlers finish a
 * dialog by setting end_code; the loop notices it, and run then re-enables the parent and destroys
 * the window. The registered main dialog and its thread id are shared atomics, read by the loops
 * to decide who sees a thread message first.
 */
#include "client/gui/base-dialog.h"

#include "vora-rpt/core/kstd-platform.h"
#include "vora-rpt/core/kstd-string.h"

#include <atomic>
#include <string>

#include "client/gui/gui-log.h"

namespace {

// The main dialog and the thread that named it (its GUI thread).
std::atomic<CBaseDialog*> main_dialog{nullptr};
// Read after main_dialog and written before it, so a loop that sees a newly set dialog also sees
// its thread.
std::atomic<DWORD> main_dialog_thread{0};

CBaseDialog* dialog_of(HWND window) {
  return reinterpret_cast<CBaseDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void keep_dialog(HWND window, CBaseDialog* dialog) {
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
}

// A thread message goes to the main dialog only when that dialog lives on
// this thread; a worker's dialog loop keeps its own.
CBaseDialog* pre_translator(CBaseDialog* own, const MSG& message) {
  // Messages that belong to a window stay with the dialog whose loop took them; only thread
  // messages, which have no window, can be redirected.
  if (message.hwnd != nullptr) return own;
  CBaseDialog* main = main_dialog.load();
  if (main == nullptr || main_dialog_thread.load() != GetCurrentThreadId()) return own;
  return main;
}

void log_creation_failure(int template_id) {
  // The error text is fetched first, before another call can replace the thread's last error.
  std::string why = kstd::last_error_text();
  log_gui_string("dialog " + kstd::to_string(template_id) + " could not be created: " + why);
}

}  // namespace

bool is_unicode_os() { return (GetVersion() & 0x80000000u) == 0; }

CBaseDialog::CBaseDialog(int id, HWND parent_window) : template_id(id), parent(parent_window) {}

// DestroyWindow sends WM_DESTROY straight into base_dialog_proc, but by now the derived part is
// gone and the base on_destroy would run. A derived class that needs its own on_destroy here must
// destroy the window in its own destructor.
CBaseDialog::~CBaseDialog() {
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
}

bool CBaseDialog::on_init() { return true; }

void CBaseDialog::on_destroy() {}

WPARAM CBaseDialog::on_command(WPARAM command) {
  if (command == IDOK || command == IDCANCEL) end_code = static_cast<int>(command);
  return command;
}

void CBaseDialog::on_timer(WPARAM) {}

bool CBaseDialog::pre_translate_message(MSG* msg) {
  // Posted and not handled on the spot; the false result lets the key go on to dialog navigation
  // as well.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) PostMessageW(window, WM_CLOSE, 0, 0);
  return false;
}

bool CBaseDialog::on_message(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

HWND CBaseDialog::create_window(const DLGTEMPLATE* dialog_template) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  // WM_INITDIALOG hands this pointer to base_dialog_proc during the create call, so window is set
  // and on_init has run before creation returns.
  auto param = reinterpret_cast<LPARAM>(this);
  bool wide = is_unicode_os();
  if (template_id != 0) {
    WORD id = static_cast<WORD>(template_id);
    return wide ? CreateDialogParamW(module, MAKEINTRESOURCEW(id), parent, base_dialog_proc, param)
                : CreateDialogParamA(module, MAKEINTRESOURCEA(id), parent, base_dialog_proc, param);
  }
  if (dialog_template == nullptr) return nullptr;
  return wide ? CreateDialogIndirectParamW(module, dialog_template, parent, base_dialog_proc, param)
              : CreateDialogIndirectParamA(module, dialog_template, parent, base_dialog_proc, param);
}

void CBaseDialog::message_loop() {
  bool wide = is_unicode_os();
  // end_code is tested before each wait, so a dialog that sets it in on_init leaves without taking
  // a message.
  while (end_code == dialog_running) {
    // A window destroyed from outside (its owner went) can no longer end the
    // loop through its procedure: that counts as closed.
    if (window == nullptr) {
      end_code = dialog_cancelled;
      break;
    }
    BOOL got = wide ? GetMessageW(&message, nullptr, 0, 0) : GetMessageA(&message, nullptr, 0, 0);
    // Zero means WM_QUIT and -1 an error; both leave end_code as it is.
    if (got == 0 || got == -1) break;
    if (pre_translator(this, message)->pre_translate_message(&message)) continue;
    // The procedure may have ended and destroyed the window meanwhile.
    if (window != nullptr && (wide ? IsDialogMessageW(window, &message) : IsDialogMessageA(window, &message)))
      continue;
    TranslateMessage(&message);
    if (wide)
      DispatchMessageW(&message);
    else
      DispatchMessageA(&message);
  }
}

int CBaseDialog::run(const DLGTEMPLATE* dialog_template) {
  if (template_id == 0 && dialog_template == nullptr) {
    end_code = dialog_cancelled;
    return end_code;
  }
  HWND created = create_window(dialog_template);
  if (created == nullptr) {
    log_creation_failure(template_id);
    end_code = dialog_cancelled;
    return end_code;
  }
  keep_dialog(created, this);

  bool disabled_parent = false;
  // Only a parent that this call disabled is enabled again, so a parent already disabled by an
  // outer dialog stays so.
  if (parent != nullptr && parent != GetDesktopWindow() && IsWindowEnabled(parent)) {
    EnableWindow(parent, FALSE);
    disabled_parent = true;
  }

  // Cleared so that the WM_QUIT test after the loop sees only what this loop took.
  message = MSG{};
  message_loop();

  // The parent is enabled before the window is destroyed; while it is disabled the system would
  // pass activation to some other window, perhaps another program's.
  if (disabled_parent) EnableWindow(parent, TRUE);
  if (parent != nullptr && window != nullptr && GetActiveWindow() == window) SetActiveWindow(parent);
  // Sends WM_DESTROY at once, so on_destroy has finished by the time run returns and callers can
  // use what it collected.
  if (window != nullptr) DestroyWindow(window);
  // The loop swallowed the quit message; posting it again lets the loops outside this one end too.
  if (message.message == WM_QUIT) PostQuitMessage(static_cast<int>(message.wParam));
  return end_code;
}

int CBaseDialog::create_hidden() {
  if (template_id == 0) return -1;
  HWND created = create_window(nullptr);
  if (created == nullptr) {
    log_creation_failure(template_id);
    return -1;
  }
  // on_init may have returned true and shown the window during creation, so it is hidden again
  // here. No loop runs; the caller's thread must pump the messages.
  ShowWindow(created, SW_HIDE);
  return 0;
}

void CBaseDialog::center_on(HWND other) { center_window(window, other); }

void CBaseDialog::screen_to_client_rect(RECT& rect) const {
  POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  ScreenToClient(window, &corners[0]);
  ScreenToClient(window, &corners[1]);
  rect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

INT_PTR CALLBACK base_dialog_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  CBaseDialog* dialog = dialog_of(window);
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, while no object is attached, and get
  // the default handling through the zero return below.
  if (msg == WM_INITDIALOG && dialog == nullptr) {
    dialog = reinterpret_cast<CBaseDialog*>(lparam);
    keep_dialog(window, dialog);
  }
  if (dialog == nullptr) return 0;

  switch (msg) {
    case WM_DESTROY:
      // The link is cut first, so messages arriving during on_destroy no longer reach the object.
      // Its window member is cleared last, because on_destroy may still read the controls, which
      // exist until WM_DESTROY has been handled.
      keep_dialog(window, nullptr);
      dialog->on_destroy();
      dialog->window = nullptr;
      return 1;
    case WM_INITDIALOG:
      dialog->window = window;
      if (dialog->on_init()) ShowWindow(window, SW_SHOW);
      return 1;
    default:
      break;
  }

  LRESULT result = 1;
  if (dialog->on_message(msg, wparam, lparam, &result)) return static_cast<INT_PTR>(result);
  switch (msg) {
    case WM_CLOSE:
      // Only the code is set; run destroys the window once its loop has seen it.
      dialog->end_code = dialog_cancelled;
      return 1;
    case WM_COMMAND:
      // The whole wparam is passed, with the notification code in its high word. A button click
      // has code 0, so OK arrives as 1, while EN_CHANGE from a control with id 1 arrives as
      // 0x03000001 and ends nothing.
      dialog->on_command(wparam);
      return 1;
    case WM_TIMER:
      dialog->on_timer(wparam);
      return 1;
    default:
      return 0;
  }
}

void center_window(HWND window, HWND reference) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT target = work;
  if (reference != nullptr && IsWindowVisible(reference)) GetWindowRect(reference, &target);
  RECT own{};
  GetWindowRect(window, &own);
  auto place = [](LONG start, LONG end, LONG size, LONG work_start, LONG work_end) {
    // In a work area from 0 to 1920, a 400 wide window over a reference from 1700 to 1900 gets
    // 1800 - 200 = 1600; its end at 2000 passes 1920, so it moves to 1520.
    LONG position = (start + end) / 2 - size / 2;
    if (position < work_start) return work_start;
    if (position + size > work_end) return work_end - size;
    return position;
  };
  LONG x = place(target.left, target.right, own.right - own.left, work.left, work.right);
  LONG y = place(target.top, target.bottom, own.bottom - own.top, work.top, work.bottom);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_main_dialog_instance(CBaseDialog* dialog) {
  main_dialog_thread.store(dialog ? GetCurrentThreadId() : 0);
  main_dialog.store(dialog);
}

CBaseDialog* main_dialog_instance() { return main_dialog.load(); }

orx_MENU::~orx_MENU() {
  if (menu != nullptr) DestroyMenu(menu);
}
