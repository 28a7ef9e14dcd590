#include "ui/dialog_helpers_win32.h"

#include <commctrl.h>

#include <cstdarg>
#include <cstdio>

#include "diag/log_file.h"
#include "platform/platform.h"
#include "plugin/about.h"
#include "plugin/module.h"

std::vector<HWND> g_tooltips;

namespace {
constexpr int kVersionLabel = 1011;
constexpr int kCodecLink = 2001;
constexpr int kPluginLink = 2002;

// A picture a link control shows since its click. The control never
// deletes a picture it is given, so the dialog does when it goes.
struct LinkPicture {
  HWND control;
  HANDLE image;
};
std::vector<LinkPicture> g_link_pictures;
}  // namespace

void FormatLabel(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, 100, format, args);
  va_end(args);
}

void AddTooltip(HWND control, HWND dialog, const char* text) {
  if (control == nullptr || text == nullptr) return;
  HWND tip = CreateWindowExA(0, "tooltips_class32", nullptr,
                             WS_POPUP | TTS_BALLOON | TTS_NOPREFIX, 0, 0, 0, 0, nullptr,
                             nullptr, static_cast<HINSTANCE>(ModuleInstance()), nullptr);
  if (tip == nullptr) return;
  TOOLINFOA tool = {};
  // The size every common controls version from 4.70 on accepts; the full
  // record is refused by version 5, which a host without a manifest gets.
  tool.cbSize = TTTOOLINFOA_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT;
  tool.hwnd = dialog;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<char*>(text);
  if (!SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool))) {
    DestroyWindow(tip);  // a tip without a tool shows nothing
    return;
  }
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(500, 0));
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_RESHOW, MAKELPARAM(100, 0));
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(12000, 0));
  SetWindowPos(tip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  g_tooltips.push_back(tip);
}

void DestroyTooltips() {
  for (HWND tip : g_tooltips) DestroyWindow(tip);
  g_tooltips.clear();
}

void BindControl(HWND dialog, int id, const char* tooltip, HWND* slot) {
  HWND control = GetDlgItem(dialog, id);
  if (tooltip != nullptr) AddTooltip(control, dialog, tooltip);
  if (slot != nullptr) *slot = control;
}

void StartDialog(HWND dialog) {
  char text[100];
  FormatLabel(text, "Torvane%i - v1.01", kWaveLabVersion);
  SetWindowTextA(dialog, text);
  FormatLabel(text, "v%i.%i", 4, 31);
  SetDlgItemTextA(dialog, kVersionLabel, text);
}

namespace {

bool ShowsLinkPicture(HWND control) {
  for (const LinkPicture& shown : g_link_pictures) {
    if (shown.control == control) return true;
  }
  return false;
}

// Shows the link's other picture, loaded on the first click only, and opens
// the link's address.
void ClickLink(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr && !ShowsLinkPicture(control)) {
    const int picture = id == kCodecLink ? 105 : 107;
    HANDLE image = LoadImageA(static_cast<HINSTANCE>(ModuleInstance()),
                              MAKEINTRESOURCEA(picture), IMAGE_BITMAP, 0, 0, 0);
    if (image != nullptr) {
      g_link_pictures.push_back(LinkPicture{control, image});
      // The picture the control loaded from the template comes back, and
      // is ours to delete from now on.
      HANDLE template_picture = reinterpret_cast<HANDLE>(SendMessageA(
          control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)));
      if (template_picture != nullptr && template_picture != image) {
        DeleteObject(template_picture);
      }
    }
  }
  platform::OpenWebAddress(dialog, id == kCodecLink ? WAVPACK_WEBSITE : TORVANE_HOMEPAGE);
}

// Takes the clicked pictures back from their controls and deletes them.
void ReleaseLinkPictures() {
  for (const LinkPicture& shown : g_link_pictures) {
    HANDLE held = reinterpret_cast<HANDLE>(
        SendMessageA(shown.control, STM_SETIMAGE, IMAGE_BITMAP, 0));
    // A control that keeps its own copy of a picture hands the copy back.
    if (held != nullptr && held != shown.image) DeleteObject(held);
    DeleteObject(shown.image);
  }
  g_link_pictures.clear();
}

}  // namespace

bool HandleCommonMessage(HWND dialog, UINT message, WPARAM wparam, INT_PTR* result) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) != 0) return false;
      if (LOWORD(wparam) == kCodecLink || LOWORD(wparam) == kPluginLink) {
        ClickLink(dialog, LOWORD(wparam));
        *result = TRUE;
        return true;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        LogLine("user cancelled.");
        EndDialog(dialog, -1);
        *result = FALSE;
        return true;
      }
      return false;
    case WM_CLOSE:
      LogLine("user closed.");
      EndDialog(dialog, -1);
      *result = TRUE;
      return true;
    case WM_DESTROY:
      DestroyTooltips();
      ReleaseLinkPictures();
      *result = TRUE;
      return true;
    default:
      return false;
  }
}
