// What both dialogs share: caption and version label, picture links,
// balloon tooltips kept in g_tooltips, and closing and cancelling.
#pragma once

#include <windows.h>

#include <vector>

// Every tooltip window the plug-in created and has not destroyed yet.
extern std::vector<HWND> g_tooltips;

// Formats at most 99 characters into `buffer` (100 bytes).
void FormatLabel(char* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Looks control `id` up; gives it `tooltip` when one is given (the text
// must outlive the dialog) and stores its handle in `slot` when given.
void BindControl(HWND dialog, int id, const char* tooltip, HWND* slot);

// Gives `control` a balloon tooltip; nothing when either is missing or the
// tooltip cannot be created.
void AddTooltip(HWND control, HWND dialog, const char* text);

// Destroys every window in g_tooltips and empties it.
void DestroyTooltips();

// The shared start-up: caption "Torvane5 - v1.01" and the label "v4.31".
void StartDialog(HWND dialog);

// The shared messages: link clicks, cancel, close and destroy (which
// destroys the tooltips and deletes the pictures the clicks put up).
// Returns true with `*result` set when the message was one of them.
bool HandleCommonMessage(HWND dialog, UINT message, WPARAM wparam, INT_PTR* result);
