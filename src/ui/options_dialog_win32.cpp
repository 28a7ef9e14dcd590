// The options dialog, resource 101.
#include <windows.h>

#include "export/encoder_settings.h"
#include "plugin/module.h"
#include "ui/dialog_helpers_win32.h"
#include "ui/options_dialog.h"

namespace {

struct Tip {
  int id;
  const char* text;
  // Whether the control's handle is kept in g_slots; the two links need only their tooltip.
  bool slot;
};

// The texts are literals because a tooltip's text must outlive the dialog. A row with `slot` set
// needs its id in g_slots too, or its handle is not stored.
constexpr Tip kTips[] = {
    {1008, " Use the bit depth of the source file  (default) ", true},
    {1009, " Convert to 8 bit  (if necessary) ", true},
    {1010, " Convert to 16 bit  (if necessary) ", true},
    {1013, " Convert to 24 bit  (if necessary) ", true},
    {1014, " Convert to 32 bit float  (if necessary) ", true},
    {1000, " Fast compression, larger files ", true},
    {1001, " Normal compression, good size files ", true},
    {1002, " Slow compression, smaller files ", true},
    {1003, " Slowest compression, smallest files ", true},
    {1004, " Applies extra compression to each level, VERY SLOW (but files often decode quicker) ", true},
    {1005, " 32 bit only: sacrifices very minor detail for better compression (up to 10%) - but technically lossy! ", true},
    {1006, " Stereo only: Overrides how stereo is usually packed ", true},
    {1007, " Takes an MD5 'fingerprint' of the audio data  (used by file traders, slows encoding a little) ", true},
    {2000, " Resets all settings to their defaults ", true},
    {2001, " Click to browse the Wavpack website ", false},
    {2002, " Click to browse this plugin's homepage ", false},
};

// The handles of the option controls and the Reset button, by id.
struct Slot {
  int id;
  HWND window;
};
// Filled while the dialog starts and read by DialogControls for as long as it runs.
Slot g_slots[] = {{1008, nullptr}, {1009, nullptr}, {1010, nullptr}, {1013, nullptr},
                  {1014, nullptr}, {1000, nullptr}, {1001, nullptr}, {1002, nullptr},
                  {1003, nullptr}, {1004, nullptr}, {1005, nullptr}, {1006, nullptr},
                  {1007, nullptr}, {2000, nullptr}};

HWND SlotFor(int id) {
  for (const Slot& s : g_slots) {
    if (s.id == id) return s.window;
  }
  return nullptr;
}

// Gives BindControl the place to store the handle; the pointer stays good because g_slots is a
// fixed array.
HWND* SlotAddress(int id) {
  for (Slot& s : g_slots) {
    if (s.id == id) return &s.window;
  }
  return nullptr;
}

// The dialog's real controls, reached through the slots.
class DialogControls : public OptionControls {
 public:
  bool IsChecked(int id) override {
    // BM_GETSTATE also reports focus and pushed bits, and the low two bits hold the check state. A
    // checked button with the focus returns 9, and 9 & 3 is 1, BST_CHECKED.
    return (SendMessageA(SlotFor(id), BM_GETSTATE, 0, 0) & 3) == BST_CHECKED;
  }
  void SetChecked(int id, bool checked) override {
    // BM_SETCHECK leaves the other radios of a group alone, so the caller has to clear them
    // itself.
    SendMessageA(SlotFor(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  void SetText(int id, const char* text) override { SetWindowTextA(SlotFor(id), text); }
  void Enable(int id, bool enabled) override { EnableWindow(SlotFor(id), enabled); }
};

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  // Holds no state of its own, so a new one for each message works on the same slots.
  DialogControls controls;
  if (message == WM_INITDIALOG) {
    StartDialog(dialog);
    for (const Tip& tip : kTips) {
      // The slots have to be filled before SetOptionControls runs, since its messages go to the
      // handles found in them.
      BindControl(dialog, tip.id, tip.text, tip.slot ? SlotAddress(tip.id) : nullptr);
    }
    SetOptionControls(controls, g_encoder_settings.flags, g_encoder_settings.bit_depth);
    ShowWindow(dialog, SW_SHOWNORMAL);
    return TRUE;
  }
  INT_PTR result = FALSE;
  // Comes before OptionsCommand so that link clicks and Cancel end here; OptionsCommand would take
  // a link for an option change.
  if (HandleCommonMessage(dialog, message, wparam, &result)) return result;
  if (message != WM_COMMAND || HIWORD(wparam) != 0) return FALSE;
  // From here only OK ends the dialog, with 0; option clicks and Reset return kKeepOpen.
  const int ended = OptionsCommand(controls, LOWORD(wparam));
  if (ended != kKeepOpen) EndDialog(dialog, ended);
  return TRUE;
}

}  // namespace

int ShowOptionsDialog(void* owner) {
  // Modal: the call returns once EndDialog has been called, with the value given to it.
  return static_cast<int>(DialogBoxParamA(static_cast<HINSTANCE>(ModuleInstance()),
                                          MAKEINTRESOURCEA(101), static_cast<HWND>(owner),
                                          OptionsDialogProc, 0));
}
