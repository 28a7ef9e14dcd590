// Between a WavPack file's tag items and WaveLab's attributes and CD-Text.
#pragma once

#include <wavpack/wavpack.h>

#include <vector>

#include "import/file_stream.h"
#include "plugin/host_records.h"
#include "tags/ape_tag.h"
#include "tags/attributes.h"

// Turns the tag items of `wpc` (opened with OPEN_TAGS) into a new attribute
// block in `format`, keeping items without a table key as extra entries,
// and copies title, artist/performer and comment into CD-Text. The first
// item of a table key's name (in any case) fills the table entry; a later
// one stays an extra entry. `stored` is the file's APEv2 tag as ReadApeTag
// read it: each text item whose name it has at the same place takes its
// own value from there (libwavpack finds a value by name, and answers the
// first of names alike). On failure the block is given back, `attributes`
// is null, and the result is false.
bool ImportTags(WavpackContext* wpc, const std::vector<ApeItem>& stored, AudioFormat& format);

// Writes the present entries of `block` (null: none) as an APEv2 tag at the
// file pointer of `stream`, list values separated by zero bytes: the
// table's nine and the first kMaxExtraAttributes others, logging how many
// more were skipped. An entry with the name and the shown value of an item
// of `original` (the tag of the file the save replaces, which the host was
// shown) is written as that item was stored, and the items of `original`
// the host never saw (binary ones) are kept, unless the host names an item
// alike; the log says what was kept. A later entry replaces earlier ones of
// its name in any case, as libwavpack's append does, unless both come from
// `original`. `block` is a copy CopyAttributes made: its `count` entries may
// all be read. Writes no tag when there is no item. False when the tag
// cannot be written.
bool WriteTags(const FileAttributes* block, const std::vector<ApeItem>& original,
               FileStream& stream);

// The tag of the file at `path`, which a save is about to replace, into
// `items` when an import showed the host that very tag; otherwise no
// items. False, with a log line, when the file is there but its tag cannot
// be read.
bool ReadOriginalTag(const char* path, std::vector<ApeItem>* items);
