// Registration of the layer's standard control classes ("Button",
// "Static"); the dialog manager calls it before creating controls.
#pragma once

namespace orx::platform {

void register_standard_controls();

}  // namespace orx::platform
