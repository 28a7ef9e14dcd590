// The attributes dialog, resource 102: a read-only list of the attributes.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "plugin/module.h"
#include "ui/dialog_helpers_win32.h"
#include "ui/dialogs.h"

namespace {

constexpr int kList = 1010;

// What the dialog shows: the first `entries` entries of `block`.
struct ShownBlock {
  const FileAttributes* block;
  uint32_t entries;
};

void FillList(HWND dialog, const ShownBlock& shown) {
  HWND list = nullptr;
  BindControl(dialog, kList, nullptr, &list);
  uint32_t present = 0;
  for (uint32_t i = 0; i < shown.entries; ++i) {
    if (IsPresent(shown.block->entries[i])) ++present;
  }
  SendMessageA(list, LVM_SETITEMCOUNT, present, 0);
  const struct {
    const char* title;
    int width;
  } kColumns[] = {{"Name", 80}, {"Value", 191}};
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = kColumns[c].width;
    column.pszText = const_cast<char*>(kColumns[c].title);
    SendMessageA(list, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&column));
  }
  int row = 0;
  for (uint32_t i = 0; i < shown.entries; ++i) {
    const AttributeEntry& e = shown.block->entries[i];
    if (!IsPresent(e)) continue;
    // The texts, terminated within their fields.
    char key[kAttributeKeySize + 1] = {};
    char value[kAttributeValueSize] = {};
    std::memcpy(key, e.key, KeyLength(e));
    std::memcpy(value, e.value, ValueLength(e));
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = key;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = value;
    SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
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
