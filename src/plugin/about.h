// Names and addresses the plug-in shows about itself.
#pragma once

#include "plugin/about_text.h"

// The WaveLab version the plug-in is built for: it appears in the log banner
// and in message box captions ("Torvane5:").
constexpr int kWaveLabVersion = 5;

// One line naming the plug-in and its homepage.
constexpr char kCreditLine[] = TORVANE_CREDIT_LINE;
