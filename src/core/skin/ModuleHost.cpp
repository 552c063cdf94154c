/*
 * Returns the Windows host where image code runs, otherwise one shared default-option portable
 * host.
 */
#include "core/skin/ModuleHost.h"

#include "core/skin/PortableModuleHost.h"
#include "core/skin/WindowsModuleHost.h"

namespace vantrel {

ModuleHost& DefaultModuleHost() {
#if VANTREL_RUNS_IMAGE_CODE
    return WindowsModuleHost();
#else
    static PortableModuleHost host;
    return host;
#endif
}

}  // namespace vantrel
