// What plugins put into the main window: menu command ids and menu items in
// popups of their own or in the main popup menu, bottom docks stacked in the
// dock area (control 1068), the look of the plugin buttons, and the GUI
// command words that drive them. GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CORXDialog;

// Command ids stay below this: WM_COMMAND carries them in 16 bits.
constexpr UINT plugin_command_limit = 0xFFFF;

// Reserves n ids for the plugin; the first (the next id when n is 0 or
// less), 0 when they would reach plugin_command_limit.
UINT allocate_plugin_commands(CORXDialog& dialog, const std::string& plugin, int32_t n);
// Adds an item under the "/"-separated path, creating its popups; the new
// item's id, -1 when no item was added (empty text, no ids left).
int add_plugin_menu_item(CORXDialog& dialog, const std::string& plugin, const std::string& path,
                         const std::string& text, UINT flags);
void set_plugin_menu_state(CORXDialog& dialog, UINT flags, const std::string& path, UINT id);
void set_plugin_menu_item_state(CORXDialog& dialog, const std::string& path, const std::string& text, UINT flags);
void remove_plugin_menu(CORXDialog& dialog, const std::string& path);
// Registers the window as the owner's bottom dock (height in dialog units).
void add_bottom_dock(CORXDialog& dialog, const std::string& owner, HWND window, int height_in_dialog_units);

// A GUI command word of a plugin with its packed arguments; its result.
int run_plugin_gui_command(CORXDialog& dialog, const std::string& caller, const std::string& word,
                           std::string& arguments);
