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

#endif
