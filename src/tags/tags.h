// Between a WavPack file's tag items and WaveLab's attributes and CD-Text.
#pragma once

#include <wavpack/wavpack.h>

#include "plugin/host_records.h"
#include "tags/attributes.h"

// Turns the tag items of `wpc` (opened with OPEN_TAGS) into a new attribute
// block in `format`, keeping items without a table key as extra entries,
// and copies title, artist/performer and comment into CD-Text. On failure
// the block is given back, `attributes` is null, and the result is false.
bool ImportTags(WavpackContext* wpc, AudioFormat& format);

// Writes the present entries of `block` as APEv2 items through `wpc`, list
// values separated by zero bytes (this changes the block): the table's
// nine and the first kMaxExtraAttributes others, logging how many more were
// skipped. `block` is a copy CopyAttributes made: its `count` entries may all
// be read. Writes no tag when no entry is present. False when libwavpack
// cannot write the tag.
bool WriteTags(FileAttributes* block, WavpackContext* wpc);
