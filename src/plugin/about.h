// Names and addresses the plug-in shows about itself.
#pragma once

// The WaveLab version the plug-in is built for: it appears in the log banner
// and in message box captions ("Torvane5:").
constexpr int kWaveLabVersion = 5;

// Torvane's homepage; the one place it is written.
#define TORVANE_HOMEPAGE "https://torvane.org"

// The WavPack codec's public website.
#define WAVPACK_WEBSITE "https://www.wavpack.com"

// One line naming the plug-in and its homepage.
constexpr char kCreditLine[] =
    "Torvane, the WavPack plug-in for WaveLab - " TORVANE_HOMEPAGE;
