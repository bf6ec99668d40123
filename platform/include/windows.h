// The layer's Win32 declarations. Each area has its own header under win/;
// this one gathers them, as the program's sources expect.
#pragma once

#include "win/base.h"
#if __has_include("win/error.h")
#include "win/error.h"
#endif
#if __has_include("win/kernel.h")
#include "win/kernel.h"
#endif
#if __has_include("win/thread.h")
#include "win/thread.h"
#endif
#if __has_include("win/files.h")
#include "win/files.h"
#endif
#if __has_include("win/module.h")
#include "win/module.h"
#endif
#if __has_include("win/process.h")
#include "win/process.h"
#endif
#if __has_include("win/program.h")
#include "win/program.h"
#endif
#if __has_include("win/profile.h")
#include "win/profile.h"
#endif
#if __has_include("win/registry.h")
#include "win/registry.h"
#endif
#if __has_include("win/nls.h")
#include "win/nls.h"
#endif
#if __has_include("win/gdi.h")
#include "win/gdi.h"
#endif
#if __has_include("win/user.h")
#include "win/user.h"
#endif
#if __has_include("win/resource.h")
#include "win/resource.h"
#endif
#if __has_include("win/dialog.h")
#include "win/dialog.h"
#endif
#if __has_include("win/commctrl.h")
#include "win/commctrl.h"
#endif
