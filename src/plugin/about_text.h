/* Texts the plug-in shows about itself; plain macros, so that the resource
   script can use them too. */
#ifndef TORVANE_ABOUT_TEXT_H
#define TORVANE_ABOUT_TEXT_H

/* Torvane's homepage; the one place it is written. */
#define TORVANE_HOMEPAGE "https://torvane.org"

/* The WavPack codec's public website. */
#define WAVPACK_WEBSITE "https://www.wavpack.com"

/* One line naming the plug-in and its homepage. */
#define TORVANE_CREDIT_LINE "Torvane WavPack plug-in - " TORVANE_HOMEPAGE

/* The release, as the DLL's version resource and the package name give it:
   1.01 is major 1, minor 1. */
#define TORVANE_VERSION "1.01"
#define TORVANE_VERSION_NUMBERS 1, 1, 0, 0

/* The copyright line of LICENSE. */
#define TORVANE_COPYRIGHT "Copyright (c) 2026, the Torvane authors. BSD-3-Clause licence."

#endif
