// Waits until the desktop's owner answers a message, and exits 0 then; 1,
// with why, when it does not answer within a minute. Under Wine the
// desktop's window exists before its owner (explorer.exe) has set up the
// display driver the desktop's programs load, and a program whose first
// window comes in between gets no driver: "no driver could be loaded",
// CreateWindowEx failing with error 1400. The owner answers only from its
// message loop, once the driver is set up. This program makes no window.
#include <windows.h>

#include <cstdio>

int main() {
  constexpr UINT kWaitMilliseconds = 60000;
  const HWND desktop = GetDesktopWindow();
  DWORD_PTR answer = 0;
  if (desktop != nullptr && SendMessageTimeoutA(desktop, WM_NULL, 0, 0, SMTO_NORMAL,
                                                kWaitMilliseconds, &answer) != 0) {
    return 0;
  }
  std::fprintf(stderr, "wait_for_desktop: the desktop %s (error %lu)\n",
               desktop == nullptr ? "has no window" : "did not answer within a minute",
               GetLastError());
  return 1;
}
