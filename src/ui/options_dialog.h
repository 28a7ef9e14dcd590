// The options dialog's logic, written against its controls so that it runs
// the same on the Win32 dialog and on a headless model.
#pragma once

#include <cstdint>

// Control ids of the options dialog (resource 101).
enum OptionControlId {
  kIdLow = 1000,
  kIdNormal = 1001,
  kIdHigh = 1002,
  kIdVeryHigh = 1003,
  kIdExtra = 1004,
  kIdFloatCruncher = 1005,
  kIdJointStereo = 1006,
  kIdMd5 = 1007,
  kIdNoChange = 1008,
  kId8Bit = 1009,
  kId16Bit = 1010,
  kId24Bit = 1013,
  kId32BitFloat = 1014,
  kIdReset = 2000,
  kIdCodecLink = 2001,
  kIdPluginLink = 2002,
  kIdOk = 1,
  kIdCancel = 2,
};

// What the logic needs of the dialog's controls.
class OptionControls {
 public:
  virtual ~OptionControls() = default;
  virtual bool IsChecked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void SetText(int id, const char* text) = 0;
  virtual void Enable(int id, bool enabled) = 0;
};

// Sets every option control and the Reset button from the two values.
void SetOptionControls(OptionControls& controls, int32_t flags, int32_t bit_depth);

// Reads the controls back; a bit depth with no radio checked keeps its value.
// With `log`, writes one line per choice.
void ReadOptionControls(OptionControls& controls, int32_t* bit_depth, int32_t* flags,
                        bool log);

constexpr int kKeepOpen = 1;

// Handles a button command of the dialog (not the links): OK stores the
// choice in the process-wide settings and returns 0, Cancel returns -1,
// anything else updates the Reset button and returns kKeepOpen.
int OptionsCommand(OptionControls& controls, int id);

// Runs the options dialog over `owner`: 0 after OK, -1 after Cancel or
// closing.
int ShowOptionsDialog(void* owner);
