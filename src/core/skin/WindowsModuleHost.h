// The ModuleHost of Windows x86 builds: the system's memory and loader services, and a direct call of the
// image's entry point. Compiled only there.
#pragma once

#include "core/skin/ModuleHost.h"

#if VANTREL_RUNS_IMAGE_CODE

namespace vantrel {

// The one host of the process that runs image code for real.
ModuleHost& WindowsModuleHost();

}  // namespace vantrel

#endif
