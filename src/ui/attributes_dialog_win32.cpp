// The attributes dialog, resource 102: a read-only list of the attributes.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/module.h"
#include "tags/text_convert.h"
#include "ui/dialog_helpers_win32.h"
#include "ui/dialogs.h"

namespace {

constexpr int kList = 1010;

// What the dialog shows: the first `entries` entries of `block`.
struct ShownBlock {
  const FileAttributes* block;
  uint32_t entries;
};

// The UTF-8 text of a block field, which need not end in a zero within the
// field, as the zero-terminated UTF-16 the list view shows.
template <size_t N>
std::vector<wchar_t> Wide(const char (&field)[N]) {
  const std::string text(field, strnlen(field, N));
  std::vector<char16_t> units(text.size() + 1);
  Utf8ToUtf16(text.c_str(), units.data());
  return std::vector<wchar_t>(units.begin(), units.end());
}

// Keys and values go to the list as UTF-16, so that every character shows
// whatever the ANSI code page.
void FillList(HWND dialog, const ShownBlock& shown) {
  HWND list = nullptr;
  BindControl(dialog, kList, nullptr, &list);
  uint32_t present = 0;
  for (uint32_t i = 0; i < shown.entries; ++i) {
    if (IsPresent(shown.block->entries[i])) ++present;
  }
  SendMessageW(list, LVM_SETITEMCOUNT, present, 0);
  const struct {
    const wchar_t* title;
    int width;
  } kColumns[] = {{L"Name", 80}, {L"Value", 191}};
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNW column = {};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = kColumns[c].width;
    column.pszText = const_cast<wchar_t*>(kColumns[c].title);
    SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  int row = 0;
  for (uint32_t i = 0; i < shown.entries; ++i) {
    const AttributeEntry& e = shown.block->entries[i];
    if (!IsPresent(e)) continue;
    std::vector<wchar_t> key = Wide(e.key);
    std::vector<wchar_t> value = Wide(e.value);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = key.data();
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = value.data();
    SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    ++row;
  }
}

INT_PTR CALLBACK AttributesDialogProc(HWND dialog, UINT message, WPARAM wparam,
                                      LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    StartDialog(dialog);
    FillList(dialog, *reinterpret_cast<const ShownBlock*>(lparam));
    ShowWindow(dialog, SW_SHOWNORMAL);
    return TRUE;
  }
  INT_PTR result = FALSE;
  if (HandleCommonMessage(dialog, message, wparam, &result)) return result;
  if (message == WM_COMMAND && HIWORD(wparam) == 0 && LOWORD(wparam) == IDOK) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void ShowAttributesDialog(const FileAttributes* block, uint32_t entries, void* owner) {
  const ShownBlock shown = {block, entries};
  DialogBoxParamA(static_cast<HINSTANCE>(ModuleInstance()), MAKEINTRESOURCEA(102),
                  static_cast<HWND>(owner), AttributesDialogProc,
                  reinterpret_cast<LPARAM>(&shown));
}
