// Registration of the layer's standard control classes ("Button",
// "Static"); the dialog manager calls it before creating controls.
#pragma once

#include <windows.h>

namespace orx::platform {

// Registers one of the layer's own window classes: its procedure, the extra
// bytes it keeps its state in, the class style and the cursor shown over it.
void register_control_class(const char16_t* name, WNDPROC proc, int extra_bytes, UINT style,
                            LPCSTR cursor = IDC_ARROW);

void register_standard_controls();

// "ListBox" with the drop-down list "ComboLBox", and "ComboBox".
void register_list_box_classes();
void register_combo_box_class();

}  // namespace orx::platform
