// The base of every dialog of the program: one modeless dialog window, made
// from a resource or an in-memory template, run by a message loop of its own
// until an end code is set, so the dialog is modal to its caller without the
// system's modal loop. One dialog procedure forwards the window's messages
// to the object's virtual operations.
#pragma once

#include <windows.h>

// Dialog end codes: 0 running, 1 OK, 2 cancelled or closed; a derived class
// may end with any other non-zero value.
constexpr int dialog_running = 0;
constexpr int dialog_ok = IDOK;
constexpr int dialog_cancelled = IDCANCEL;

// True on the NT family (GetVersion's high bit clear); every choice between
// the W and A forms of a window function in the toolkit asks it.
bool is_unicode_os();

class CBaseDialog {
 public:
  CBaseDialog(int template_id, HWND parent);
  virtual ~CBaseDialog();
  CBaseDialog(const CBaseDialog&) = delete;
  CBaseDialog& operator=(const CBaseDialog&) = delete;

  // True shows the window.
  virtual bool on_init();
  virtual void on_destroy();
  // Commands 1 and 2 become the end code; returns its argument.
  virtual WPARAM on_command(WPARAM command);
  virtual void on_timer(WPARAM timer_id);
  // Every message the loop takes, before dialog navigation; true consumes
  // it. The base turns Escape into WM_CLOSE.
  virtual bool pre_translate_message(MSG* message);
  // Every message but WM_INITDIALOG and WM_DESTROY, before the built-in
  // handling; true returns *result (preset to 1).
  virtual bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  // Creates the window (from the resource, else from `dialog_template`) and
  // runs the loop; returns the end code, 0 when WM_QUIT ended it first.
  virtual int run(const DLGTEMPLATE* dialog_template);

  // The resource dialog as a hidden modeless window; 0, or -1 on failure.
  int create_hidden();
  void center_on(HWND other);
  void screen_to_client_rect(RECT& rect) const;

  int template_id;
  HWND window = nullptr;
  HWND parent;
  MSG message{};
  int end_code = dialog_running;

 private:
  HWND create_window(const DLGTEMPLATE* dialog_template);
  void message_loop();
};

INT_PTR CALLBACK base_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Centres the window on the reference window (the work area when there is
// none or it is hidden) and keeps it inside the work area.
void center_window(HWND window, HWND reference);

// The process-wide main dialog: thread messages that the dialog loops of
// its thread take go to its pre_translate_message. Set by the application
// on the main dialog's own thread.
void set_main_dialog_instance(CBaseDialog* dialog);
CBaseDialog* main_dialog_instance();

// Holder of one menu, destroyed with the holder.
class orx_MENU {
 public:
  explicit orx_MENU(HMENU held = nullptr) : menu(held) {}
  virtual ~orx_MENU();
  orx_MENU(const orx_MENU&) = delete;
  orx_MENU& operator=(const orx_MENU&) = delete;

  HMENU menu;
};
