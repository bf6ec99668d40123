// The process entry: the arguments go to the layer's store (secret values
// blanked in the process's own memory before any thread starts), then the
// program runs as WinMain.
#include <windows.h>

#include "client/app/start_up.h"

int main(int argc, char** argv) {
  orx_store_program_arguments(argc, argv, secret_program_options);
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
