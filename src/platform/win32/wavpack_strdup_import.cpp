// libwavpack for Windows calls strdup through the C runtime's import table
// (__imp__strdup); the build renames that reference to this pointer, so the
// copy comes from the plug-in's allocator like libwavpack's other blocks.
#include "util/wavpack_memory.h"

extern "C" {
char* (*torvane_wavpack_strdup_import)(const char*) = torvane_wavpack_strdup;
}
