// The options dialog's controls without windows: the state of each control,
// and clicks that behave as the dialog's buttons do.
#pragma once

#include <map>
#include <string>

#include "ui/options_dialog.h"

class HeadlessControls : public OptionControls {
 public:
  HeadlessControls();

  bool IsChecked(int id) override { return states_[id].checked; }
  void SetChecked(int id, bool checked) override { states_[id].checked = checked; }
  void SetText(int id, const char* text) override { states_[id].text = text; }
  void Enable(int id, bool enabled) override { states_[id].enabled = enabled; }

  const std::string& Text(int id) { return states_[id].text; }
  bool IsEnabled(int id) { return states_[id].enabled; }

  // A click on an enabled control: a radio selects itself in its group, a
  // check box toggles, and the dialog then handles the command. Returns the
  // dialog's result when the click ends it, else kKeepOpen.
  int Click(int id);

 private:
  struct State {
    bool checked = false;
    bool enabled = true;
    std::string text;
  };
  std::map<int, State> states_;
};
