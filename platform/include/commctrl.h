// The common controls, as programs include them.
#pragma once

#include <windows.h>

#include "win/commctrl.h"
