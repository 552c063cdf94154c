/*
 * Serves the host for 32-bit Windows builds from the system itself: image memory is committed
 * writable and executable at once, module and procedure lookups go to the system loader, and the
 * entry point is called directly as a DLL entry function. One static instance serves the process.
 */
#include "core/skin/WindowsModuleHost.h"

#if VANTREL_RUNS_IMAGE_CODE

#include <windows.h>

namespace vantrel {
namespace {

// Pointers are 32 bits wide in this build, so addresses convert both ways without loss.
static_assert(sizeof(void*) == sizeof(std::uint32_t));

ImageRegion Allocate(void* where, std::size_t size) {
    // Executable and writable together, since image code runs from the pages the loader writes
    // relocations and imports into; a taken address makes this fail, giving an empty region.
    void* memory = VirtualAlloc(where, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (memory == nullptr) {
        return {};
    }
    return {static_cast<std::uint8_t*>(memory), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(memory)),
            size};
}

class SystemModuleHost final : public ModuleHost {
public:
    ImageRegion ReserveAt(std::uint32_t address, std::size_t size) override {
        return Allocate(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size);
    }

    ImageRegion ReserveAnywhere(std::size_t size) override { return Allocate(nullptr, size); }

    void Release(const ImageRegion& region) override {
        if (region) {
            // MEM_RELEASE needs size 0 and the base VirtualAlloc returned.
            VirtualFree(region.memory, 0, MEM_RELEASE);
        }
    }

    HostModule FindModule(const char* name) override { return reinterpret_cast<HostModule>(GetModuleHandleA(name)); }

    HostModule LoadModule(const char* name) override { return reinterpret_cast<HostModule>(LoadLibraryA(name)); }

    std::uint32_t FindProcedure(HostModule module, const char* name) override {
        return reinterpret_cast<std::uintptr_t>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
    }

    std::uint32_t FindProcedure(HostModule module, std::uint16_t ordinal) override {
        // MAKEINTRESOURCEA puts the ordinal in the pointer's low word, which GetProcAddress takes
        // as a lookup by ordinal.
        return reinterpret_cast<std::uintptr_t>(
            GetProcAddress(reinterpret_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
    }

    bool CallEntryPoint(std::uint32_t entry, std::uint32_t instance, std::uint32_t reason) override {
        using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
        const auto call = reinterpret_cast<DllEntry>(static_cast<std::uintptr_t>(entry));
        return call(reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(instance)), reason, nullptr) != FALSE;
    }
};

}  // namespace

ModuleHost& WindowsModuleHost() {
    static SystemModuleHost host;
    return host;
}

}  // namespace vantrel

#endif
