// The DLL entry point: keeps the instance handle, and holds a 1 ms system
// timer resolution while the module is loaded.
#include <windows.h>
#include <mmsystem.h>

#include "plugin/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  SetModuleInstance(instance);
  if (reason == DLL_PROCESS_ATTACH) timeBeginPeriod(1);
  if (reason == DLL_PROCESS_DETACH) timeEndPeriod(1);
  return TRUE;
}
