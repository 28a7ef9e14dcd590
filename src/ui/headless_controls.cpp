/*
 * Plays the options dialog's buttons on a map of control states: a click first changes the checks
 * as a button of that kind would, then goes to OptionsCommand, which reads and sets the same
 * states through the OptionControls interface.
 */
#include "ui/headless_controls.h"

namespace {

constexpr int kDepthGroup[] = {kIdNoChange, kId8Bit, kId16Bit, kId24Bit, kId32BitFloat};
constexpr int kLevelGroup[] = {kIdLow, kIdNormal, kIdHigh, kIdVeryHigh};
constexpr int kCheckBoxes[] = {kIdExtra, kIdFloatCruncher, kIdJointStereo, kIdMd5};

template <size_t N>
bool In(const int (&ids)[N], int id) {
  for (int i : ids) {
    if (i == id) return true;
  }
  return false;
}

}  // namespace

HeadlessControls::HeadlessControls() {
  // The template: Reset disabled.
  states_[kIdReset].enabled = false;
  states_[kIdReset].text = "Reset";
}

int HeadlessControls::Click(int id) {
  // An id met here for the first time gets a default State, which is enabled, so OK and Cancel
  // pass.
  if (!states_[id].enabled) return kKeepOpen;
  if (In(kDepthGroup, id)) {
    for (int other : kDepthGroup) states_[other].checked = other == id;
  } else if (In(kLevelGroup, id)) {
    for (int other : kLevelGroup) states_[other].checked = other == id;
  } else if (In(kCheckBoxes, id)) {
    states_[id].checked = !states_[id].checked;
  }
  return OptionsCommand(*this, id);
}
