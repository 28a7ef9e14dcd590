// The plug-in's dialogs.
#pragma once

#include "tags/attributes.h"

// Shows the present entries among the first `entries` of `block` (name and
// value) to the user and returns when the user is done. `owner` is a window
// handle or null.
void ShowAttributesDialog(const FileAttributes* block, uint32_t entries, void* owner);
