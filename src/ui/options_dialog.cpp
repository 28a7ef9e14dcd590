/*
 * Maps the dialog's radios and check boxes to two encoder settings, a bit depth and a set of flag
 * bits, through tables used in both directions. SetOptionControls turns the values into checks,
 * and ReadOptionControls turns the checks back into values. OptionsCommand reads the controls
 * after a click to refresh the Reset button. Only OK writes g_encoder_settings, so until then the
 * controls alone hold the pending choice.
 */
#include "ui/options_dialog.h"

#include "diag/log_file.h"
#include "export/encoder_settings.h"

namespace {

// In kDepths `value` is the whole bit depth; in the other two tables it is the flag bits to add.
struct Choice {
  int id;
  int32_t value;
  const char* line;
};

constexpr Choice kDepths[] = {{kIdNoChange, 0, "'No Change' Bit"},
                              {kId8Bit, 8, "8 Bit"},
                              {kId16Bit, 16, "16 Bit"},
                              {kId24Bit, 24, "24 Bit"},
                              {kId32BitFloat, -32, "32 Bit float"}};

// The level radios but Normal, which stands for none of their bits.
constexpr Choice kLevels[] = {{kIdLow, kLevelLow, "Fast compression"},
                              {kIdHigh, kLevelHigh, "High compression"},
                              {kIdVeryHigh, kLevelVeryHigh, "Very High compression"}};

constexpr Choice kAdvanced[] = {{kIdExtra, kExtraCompression, "Extra Compression"},
                                {kIdFloatCruncher, kFloatCruncher, "Float Cruncher"},
                                {kIdJointStereo, kJointStereo, "Joint Stereo Override"},
                                {kIdMd5, kMd5Checksum, "MD5 Checksum"}};

void ShowDefaults(OptionControls& controls, bool defaults) {
  controls.SetText(kIdReset, defaults ? "Default" : "Reset");
  controls.Enable(kIdReset, !defaults);
}

}  // namespace

void SetOptionControls(OptionControls& controls, int32_t flags, int32_t bit_depth) {
  for (const Choice& c : kDepths) controls.SetChecked(c.id, c.value == bit_depth);
  const CompressionLevel level = LevelOf(flags);
  for (const Choice& c : kLevels) controls.SetChecked(c.id, LevelOf(c.value) == level);
  controls.SetChecked(kIdNormal, level == CompressionLevel::kNormal);
  for (const Choice& c : kAdvanced) {
    controls.SetChecked(c.id, (flags & c.value) == c.value);
  }
  ShowDefaults(controls, flags == 0 && bit_depth == 0);
}

// The flags are built up from zero, so an earlier bit that no control shows is dropped. High with
// MD5 Checksum gives kLevelHigh | kMd5Checksum; Normal adds nothing.
void ReadOptionControls(OptionControls& controls, int32_t* bit_depth, int32_t* flags,
                        bool log) {
  *flags = 0;
  for (const Choice& c : kDepths) {
    if (!controls.IsChecked(c.id)) continue;
    *bit_depth = c.value;
    if (log) LogLine("%s", c.line);
    break;
  }
  const Choice* level = nullptr;
  for (const Choice& c : kLevels) {
    if (controls.IsChecked(c.id)) {
      level = &c;
      break;
    }
  }
  if (level != nullptr) *flags |= level->value;
  if (log) LogLine("%s", level != nullptr ? level->line : "Normal compression");
  for (const Choice& c : kAdvanced) {
    if (!controls.IsChecked(c.id)) continue;
    *flags |= c.value;
    if (log) LogLine("%s", c.line);
  }
}

int OptionsCommand(OptionControls& controls, int id) {
  switch (id) {
    case kIdOk:
      LogLine("user chose:");
      LogIndent();
      ReadOptionControls(controls, &g_encoder_settings.bit_depth,
                         &g_encoder_settings.flags, true);
      LogOutdent();
      return 0;
    case kIdCancel:
      LogLine("user cancelled.");
      return -1;
    case kIdReset:
      // Changes the controls only, so a Cancel afterwards leaves the stored settings as they were.
      SetOptionControls(controls, 0, 0);
      return kKeepOpen;
    default: {
      // Starting from zero makes a dialog with no depth radio checked count as 'No Change'.
      // Picking 24 Bit alone gives 24 and 0, which enables the button as "Reset".
      int32_t bit_depth = 0, flags = 0;
      ReadOptionControls(controls, &bit_depth, &flags, false);
      ShowDefaults(controls, bit_depth == 0 && flags == 0);
      return kKeepOpen;
    }
  }
}
