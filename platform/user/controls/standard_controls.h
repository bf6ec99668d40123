// Registration of the layer's standard control classes ("Button",
// "Static"); the dialog manager calls it before creating controls.
#pragma once

namespace orx::platform {

void register_standard_controls();

// "ListBox" with the drop-down list "ComboLBox", and "ComboBox".
void register_list_box_classes();
void register_combo_box_class();

}  // namespace orx::platform
