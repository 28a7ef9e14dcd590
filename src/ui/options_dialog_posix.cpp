// Without windows the options dialog starts on a headless model, and its
// user, who cannot see it, closes it.
#include "diag/log_file.h"
#include "export/encoder_settings.h"
#include "ui/headless_controls.h"

int ShowOptionsDialog(void*) {
  HeadlessControls controls;
  SetOptionControls(controls, g_encoder_settings.flags, g_encoder_settings.bit_depth);
  LogLine("user closed.");
  return -1;
}
