// Between a WavPack file's tag items and WaveLab's attributes and CD-Text.
#pragma once

#include <wavpack/wavpack.h>

#include <string>
#include <vector>

#include "import/file_stream.h"
#include "plugin/host_records.h"
#include "tags/ape_tag.h"
#include "tags/attributes.h"
#include "tags/shown_tags.h"

// Turns the file's tag items into a new attribute block in `format`,
// keeping items without a table key as extra entries, and copies title,
// artist/performer and comment into CD-Text. The first item of a table
// key's name (in any case) fills the table entry; a later one stays an
// extra entry. `stored` is the file's APEv2 tag as ReadApeTag read it: when
// it was found, the items come from it, exactly as libwavpack presents
// them; otherwise from `wpc` (opened with OPEN_TAGS), which then shows an
// ID3v1 tag or none. The block is marked and what it shows remembered,
// with `file` (null when it cannot be identified or its tag not read). On
// failure the block is given back, `attributes` is null, and the result is
// false.
bool ImportTags(WavpackContext* wpc, const ApeTag& stored, const platform::FileId* file,
                AudioFormat& format);

// The file a save replaces, as the save found it before writing its tag.
struct ReplacedFile {
  bool exists = false;
  bool identified = false;  // `id` is known
  platform::FileId id;
  bool readable = false;    // its tag could be read: `tag` holds it
  ApeTag tag;
};

// Reads the file at `path` that a save is about to replace. Logs when it is
// there but cannot be read.
ReplacedFile ReadReplacedFile(const char* path);

// An item of the replaced file that a save does not keep.
struct NotKept {
  std::string name;
  bool text = true;
  uint64_t bytes = 0;      // the value's size
  const char* reason = "";
  bool removed_by_user = false;  // the attributes no longer hold it
};

// What a save wrote of the tag.
struct WrittenTags {
  std::vector<NotKept> not_kept;
  uint64_t mark = 0;  // the host block's mark; 0 when it has none
  ShownTag shown;     // what the block shows once the file is in place
                      // (its `file` still to be set)
};

// Writes the tag of a save at the file pointer of `stream`: the present
// entries of `block` (null: none; the table's nine and the first
// kMaxExtraAttributes others), list values separated by zero bytes, merged
// with the tag of `replaced`. When the block is one an import or an earlier
// save of this very file filled (by its mark and the file's identity),
// every item of the file is kept as stored except those whose entries the
// host hands back changed or emptied; an edited value keeps a literal "|"
// where the stored value had one and no list. Otherwise nothing of the
// replaced file is kept. Every item not kept is logged and listed in
// `*written`. `block` is a copy CopyAttributes made: its `count` entries may
// all be read. Writes no tag when there is no item. False when the tag
// cannot be written.
bool WriteTags(const FileAttributes* block, const ReplacedFile& replaced, FileStream& stream,
               WrittenTags* written);

// The box a save shows when it did not keep items of the file it replaced
// that the user did not remove; false when there are none.
bool NotKeptReport(const std::vector<NotKept>& not_kept, std::string* text);
