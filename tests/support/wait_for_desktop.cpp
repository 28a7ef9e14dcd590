// Waits until the desktop is ready for windows, and exits 0 then; 1, with
// why, when it is not within a minute. Under Wine the desktop's window
// exists before its owner (explorer.exe) has set up the display driver the
// desktop's programs load, and a program whose first window comes in
// between gets none: "no driver could be loaded", every CreateWindowEx
// failing with error 1400. The owner marks the desktop's window with the
// driver's display device once it is set up; this program waits for that
// mark (on Windows, which has none, only for the owner to answer). It makes
// no window itself.
#include <windows.h>

#include <cstdio>

int main() {
  constexpr DWORD kWaitMilliseconds = 60000;
  constexpr DWORD kPollMilliseconds = 20;
  const DWORD start = GetTickCount();
  const HWND desktop = GetDesktopWindow();
  if (desktop == nullptr) {
    std::fprintf(stderr, "wait_for_desktop: the desktop has no window (error %lu)\n",
                 GetLastError());
    return 1;
  }
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(desktop, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMilliseconds, &answer) ==
      0) {
    std::fprintf(stderr, "wait_for_desktop: the desktop's owner did not answer (error %lu)\n",
                 GetLastError());
    return 1;
  }
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  while (wine && GetPropA(desktop, "__wine_display_device_guid") == nullptr) {
    if (GetTickCount() - start >= kWaitMilliseconds) {
      std::fprintf(stderr, "wait_for_desktop: no display driver on the desktop after %lu ms\n",
                   GetTickCount() - start);
      return 1;
    }
    Sleep(kPollMilliseconds);
  }
  std::fprintf(stderr, "wait_for_desktop: the desktop is ready after %lu ms\n",
               GetTickCount() - start);
  return 0;
}
