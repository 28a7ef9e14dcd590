// libwavpack's worker threads wait on condition variables, which kernel32
// has only from Windows Vista on; a DLL that imported them would not load
// on Windows 2000 or XP. The build renames libwavpack's import references
// (__imp_InitializeConditionVariable and the others) to these pointers,
// which call kernel32's functions found at run time. Where kernel32 has
// none, decoding runs without workers (WorkerThreadsAvailable), and
// libwavpack never calls them.
#include <windows.h>

#include "platform/platform.h"

namespace {

using InitializeFn = VOID(WINAPI*)(PVOID);
using WakeFn = VOID(WINAPI*)(PVOID);
using SleepFn = BOOL(WINAPI*)(PVOID, PCRITICAL_SECTION, DWORD);

struct ConditionVariables {
  InitializeFn initialize;
  WakeFn wake;
  SleepFn sleep;
};

FARPROC Kernel32(const char* name) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  return kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
}

template <typename Fn>
Fn As(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

const ConditionVariables& Calls() {
  static const ConditionVariables calls = {
      As<InitializeFn>(Kernel32("InitializeConditionVariable")),
      As<WakeFn>(Kernel32("WakeConditionVariable")),
      As<SleepFn>(Kernel32("SleepConditionVariableCS"))};
  return calls;
}

// The test host may hide the calls, as an older Windows would: when the
// host process defines int torvane_hide_condition_variables(void) and it
// returns nonzero.
bool HiddenByHost() {
  using Hide = int (*)();
  static const Hide hide = reinterpret_cast<Hide>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA(nullptr), "torvane_hide_condition_variables")));
  return hide != nullptr && hide() != 0;
}

VOID WINAPI Initialize(PVOID variable) {
  if (Calls().initialize != nullptr) Calls().initialize(variable);
}

VOID WINAPI Wake(PVOID variable) {
  if (Calls().wake != nullptr) Calls().wake(variable);
}

BOOL WINAPI SleepOn(PVOID variable, PCRITICAL_SECTION lock, DWORD milliseconds) {
  if (Calls().sleep != nullptr) return Calls().sleep(variable, lock, milliseconds);
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

}  // namespace

extern "C" {
InitializeFn torvane_InitializeConditionVariable_import = Initialize;
WakeFn torvane_WakeConditionVariable_import = Wake;
SleepFn torvane_SleepConditionVariableCS_import = SleepOn;
}

namespace platform {

bool WorkerThreadsAvailable() {
  const ConditionVariables& calls = Calls();
  return calls.initialize != nullptr && calls.wake != nullptr && calls.sleep != nullptr &&
         !HiddenByHost();
}

}  // namespace platform
