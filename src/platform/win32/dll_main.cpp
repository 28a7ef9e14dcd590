// The DLL entry point: keeps the instance handle and does nothing else.
#include <windows.h>

#include "plugin/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/,
                               LPVOID /*reserved*/) {
  SetModuleInstance(instance);
  return TRUE;
}
