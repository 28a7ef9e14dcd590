/*
 * Drives the options dialog through in-memory controls and checks what it shows, stores and logs.
 * Open writes g_encoder_settings and loads the controls from it; a test then clicks ids and reads
 * back the ticked controls, the reset button, the global settings and the captured log. Clicks on
 * options are expected to return kKeepOpen, OK 0 and Cancel -1, and the settings should change on
 * OK alone.
 */
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "export/encoder_settings.h"
#include "scoped_log.h"
#include "ui/headless_controls.h"

namespace {

// A dialog opened on the process-wide settings, which each test restores.
class OptionsDialogTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so controls_ starts fresh, but
  // g_encoder_settings outlives it and has to be saved here.
  void SetUp() override { saved_ = g_encoder_settings; }
  void TearDown() override { g_encoder_settings = saved_; }
  // Must run before any click. It may be called again on the same controls_, as the table test
  // does, so a tick left from an earlier load would show up in Checked().
  void Open(int32_t flags, int32_t bit_depth) {
    g_encoder_settings = {flags, bit_depth};
    SetOptionControls(controls_, g_encoder_settings.flags, g_encoder_settings.bit_depth);
  }
  // Ids come back in the order of this list, not in click order, so expected vectors must follow
  // it: level, extras, then bit depth.
  std::vector<int> Checked() {
    std::vector<int> ids;
    for (int id : {kIdLow, kIdNormal, kIdHigh, kIdVeryHigh, kIdExtra, kIdFloatCruncher,
                   kIdJointStereo, kIdMd5, kIdNoChange, kId8Bit, kId16Bit, kId24Bit,
                   kId32BitFloat}) {
      if (controls_.IsChecked(id)) ids.push_back(id);
    }
    return ids;
  }
  HeadlessControls controls_;
  EncoderSettings saved_;
};

TEST_F(OptionsDialogTest, OpensOnTheSettingsAtLoad) {
  Open(0, 0);
  EXPECT_EQ(Checked(), (std::vector<int>{kIdNormal, kIdNoChange}));
  EXPECT_EQ(controls_.Text(kIdReset), "Default");
  EXPECT_FALSE(controls_.IsEnabled(kIdReset));
}

TEST_F(OptionsDialogTest, ShowsEverySetting) {
  struct Case {
    int32_t flags, bit_depth;
    std::vector<int> checked;
  };
  // Each case differs from flags 0 and depth 0, even where the controls show little: depth 12
  // ticks no depth radio, yet the button must still read "Reset".
  const Case cases[] = {
      {kLevelHigh | kExtraCompression | kMd5Checksum, 24,
       {kIdHigh, kIdExtra, kIdMd5, kId24Bit}},
      {kLevelLow | kFloatCruncher, -32, {kIdLow, kIdFloatCruncher, kId32BitFloat}},
      {kJointStereo, 8, {kIdNormal, kIdJointStereo, kId8Bit}},
      {0x10, 16, {kIdNormal, kId16Bit}},  // one bit of the pair is not the option
      {0, 12, {kIdNormal}},               // no radio for 12 bits
      {kLevelVeryHigh | kMd5Checksum, 16, {kIdVeryHigh, kIdMd5, kId16Bit}},
      {kVeryHighBit, 0, {kIdVeryHigh, kIdNoChange}},
      {kLevelLow | kLevelHigh, 0, {kIdLow, kIdNoChange}},  // one level, as the title reads
  };
  for (const Case& c : cases) {
    Open(c.flags, c.bit_depth);
    EXPECT_EQ(Checked(), c.checked) << std::hex << c.flags << std::dec << " " << c.bit_depth;
    EXPECT_EQ(controls_.Text(kIdReset), "Reset");
    EXPECT_TRUE(controls_.IsEnabled(kIdReset));
  }
}

TEST_F(OptionsDialogTest, ResetButtonFollowsTheControls) {
  Open(0, 0);
  EXPECT_EQ(controls_.Click(kId16Bit), kKeepOpen);
  EXPECT_EQ(controls_.Text(kIdReset), "Reset");
  EXPECT_TRUE(controls_.IsEnabled(kIdReset));
  controls_.Click(kIdNoChange);
  EXPECT_EQ(controls_.Text(kIdReset), "Default");
  EXPECT_FALSE(controls_.IsEnabled(kIdReset));
  controls_.Click(kIdMd5);
  EXPECT_TRUE(controls_.IsEnabled(kIdReset));
  // The second click unticks the box, so the state equals the defaults again. The button must
  // follow the current state, not whether anything was ever clicked.
  controls_.Click(kIdMd5);
  EXPECT_FALSE(controls_.IsEnabled(kIdReset));
}

TEST_F(OptionsDialogTest, VeryHighIsTheFourthLevel) {
  ScopedLog log;
  Open(kLevelHigh, 0);
  EXPECT_TRUE(controls_.IsEnabled(kIdVeryHigh));
  EXPECT_EQ(controls_.Click(kIdVeryHigh), kKeepOpen);
  EXPECT_EQ(Checked(), (std::vector<int>{kIdVeryHigh, kIdNoChange}));
  controls_.Click(kIdNormal);
  EXPECT_EQ(controls_.Text(kIdReset), "Default") << "Very High is no default";
  controls_.Click(kIdVeryHigh);
  EXPECT_EQ(controls_.Text(kIdReset), "Reset");
  EXPECT_EQ(controls_.Click(kIdOk), 0);
  // 0x1800 includes 0x800, the value High stores alone, so code reading the level has to tell the
  // two apart.
  EXPECT_EQ(g_encoder_settings.flags, 0x1800);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"user chose:", "... 'No Change' Bit",
                                                   "... Very High compression"}));
  char title[64];
  OptionTitle(g_encoder_settings, title);
  EXPECT_STREQ(title, "No Change / Very High");
}

TEST_F(OptionsDialogTest, OkStoresTheChoiceAndLogsIt) {
  ScopedLog log;
  Open(0, 0);
  for (int id : {kId24Bit, kIdHigh, kIdExtra, kIdMd5}) controls_.Click(id);
  EXPECT_EQ(controls_.Click(kIdOk), 0);
  EXPECT_EQ(g_encoder_settings.bit_depth, 24);
  // The three values share no bits, so the sum equals their bitwise OR, 0xA000800.
  EXPECT_EQ(g_encoder_settings.flags, 0x800 + 0x2000000 + 0x8000000);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"user chose:", "... 24 Bit",
                                                   "... High compression",
                                                   "... Extra Compression",
                                                   "... MD5 Checksum"}));
}

TEST_F(OptionsDialogTest, JointStereoSetsBothBitsAndShowsInTheTitle) {
  Open(0, 0);
  controls_.Click(kIdJointStereo);
  controls_.Click(kIdOk);
  // 0x10010 is 0x10000 with 0x10; the Normal level adds no bit of its own.
  EXPECT_EQ(g_encoder_settings.flags, 0x10010);
  char title[64];
  OptionTitle(g_encoder_settings, title);
  EXPECT_STREQ(title, "No Change / Normal (ST)");
}

TEST_F(OptionsDialogTest, CancelAndResetLeaveTheSettings) {
  ScopedLog log;
  Open(kLevelLow | kFloatCruncher, -32);
  controls_.Click(kIdReset);
  EXPECT_EQ(Checked(), (std::vector<int>{kIdNormal, kIdNoChange}));
  EXPECT_EQ(controls_.Text(kIdReset), "Default");
  EXPECT_FALSE(controls_.IsEnabled(kIdReset));
  // Makes the controls differ from both the defaults and the stored settings, so Cancel has a
  // pending choice to drop.
  controls_.Click(kId8Bit);
  EXPECT_EQ(controls_.Click(kIdCancel), -1);
  EXPECT_EQ(g_encoder_settings.flags, kLevelLow | kFloatCruncher);
  EXPECT_EQ(g_encoder_settings.bit_depth, -32);
  // The whole log is compared, so opening, Reset and the 8-bit click must add no lines.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"user cancelled."});
}

TEST_F(OptionsDialogTest, OkWithNothingChangedLogsTheDefaults) {
  ScopedLog log;
  Open(0, 0);
  controls_.Click(kIdOk);
  EXPECT_EQ(g_encoder_settings.flags, 0);
  EXPECT_EQ(g_encoder_settings.bit_depth, 0);
  // Depth and level are logged even at their defaults, while options left off get no line.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"user chose:", "... 'No Change' Bit",
                                                   "... Normal compression"}));
}

}  // namespace
