// An APEv2 tag's items exactly as a file stores them: read where libwavpack
// finds the tag, written as libwavpack writes one. A save uses them to keep
// what the host never saw (binary items, the rest of long values) and to
// write a value the host hands back unchanged exactly as it was stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct ApeItem {
  std::string name;   // as stored, without its terminator
  std::string value;  // as stored: text with zero bytes between list values,
                      // or binary
  uint32_t flags = 0;  // as stored; bits 1-2 are the type (0 text, 1 binary)
};

// True for a text item (type 0).
bool IsText(const ApeItem& item);

// The largest tag libwavpack reads or writes, header included.
constexpr uint32_t kMaxApeTagBytes = 16 * 1024 * 1024;

// Reads the APEv2 tag of `file` from where libwavpack 5.8.1 looks for it:
// a footer at the end, one before an ID3v1 tag, or a header at the start.
// Items go into `items` in the file's order, taken by libwavpack's rules:
// the walk stops at the first item whose sizes do not fit, and an item with
// an empty name or value is left out. True with no items when the file has
// no tag; false when it cannot be read or its tag is damaged.
bool ReadApeTag(platform::FileHandle file, std::vector<ApeItem>* items);

// The visible text of a stored text value, as an import shows it through a
// buffer of `buffer` bytes (at least 4): cut to buffer - 4 bytes and "..."
// when it does not fit whole, as libwavpack cuts it, and each zero byte
// between list values shown as "|".
std::string ShownValue(const std::string& stored, size_t buffer);

// The bytes of an APEv2 tag holding `items` in order (none: no bytes), with
// a header and a footer, as libwavpack writes a tag it made. Items that
// would take the tag past kMaxApeTagBytes are left out; `*left_out` counts
// them.
std::vector<char> ApeTagBytes(const std::vector<ApeItem>& items, uint32_t* left_out);

// A 64-bit digest of `items` (names, values and flags, in order).
uint64_t ApeTagDigest(const std::vector<ApeItem>& items);

// The files whose tags an import showed the host, each as its path and the
// digest of the tag it had then; the last 64 are kept, for any thread.
void RememberShownTag(const char* path, uint64_t digest);
// True when the tag of the file at `path`, with digest `digest`, is one an
// import showed the host: the host's attributes for that path came from it.
bool TagWasShown(const char* path, uint64_t digest);
