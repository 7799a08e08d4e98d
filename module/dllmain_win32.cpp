// The loader's notifications. Nothing of the plug-in needs per-thread work,
// and nothing may run under the loader lock, so the only work is to ask for
// no thread notifications at all.

#include "module/HostEntry.h"

#include <windows.h>

extern "C" KMP_HOST_ENTRY BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
