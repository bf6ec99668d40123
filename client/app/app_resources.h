// The program's own resources: the dialog templates its fixed windows are
// made from and its icons, put into the executable's resource table.
// WinMain and the tests call register_app_resources(); a static registration
// object in this library would be dropped by the linker.
#pragma once

#include <windows.h>

#include <span>

// Dialog template ids.
inline constexpr WORD num_pad_dialog_id = 136;
inline constexpr WORD plugin_download_dialog_id = 142;
inline constexpr WORD settings_dialog_id = 143;
inline constexpr WORD general_settings_dialog_id = 144;
inline constexpr WORD message_box_dialog_id = 148;
inline constexpr WORD login_dialog_id = 186;
inline constexpr WORD main_dialog_id = 205;

// Icon groups: the program's icon and the small one skinned captions show.
inline constexpr WORD program_icon_id = 128;
inline constexpr WORD small_program_icon_id = 129;

// Registers every template and icon once; later calls do nothing.
void register_app_resources();

// The ids of the dialog templates registered above.
std::span<const WORD> app_dialog_ids();
