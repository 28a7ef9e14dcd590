// libwavpack's memory. The module links libwavpack with its malloc, calloc,
// realloc, free and strdup renamed to the functions below (src/CMakeLists
// .txt). While a decoding or encoding session is open, the large blocks
// libwavpack frees are kept for its next requests: it allocates and frees
// its block buffers once a block, and memory handed back to the system
// each time costs a page fault per page when the next block takes it again.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void* torvane_wavpack_malloc(size_t size);
void* torvane_wavpack_calloc(size_t count, size_t size);
void* torvane_wavpack_realloc(void* block, size_t size);
void torvane_wavpack_free(void* block);
char* torvane_wavpack_strdup(const char* text);
}

// Freed blocks of at least this many bytes are kept while a session is open.
constexpr size_t kKeptBlockMinimum = 64 * 1024;
// At most this many blocks are kept for each libwavpack context the open
// sessions have at work at once (what extra mode's search holds at once),
// and at most kKeptBlocksMaximum in all; further ones go back to the heap.
constexpr size_t kKeptBlocksPerContext = 8;
constexpr size_t kKeptBlocksMaximum = 64;

// Marks a session open for as long as it lives: while any does, large
// freed blocks are kept; the last one to go releases them.
class WavpackMemorySession {
 public:
  WavpackMemorySession();
  ~WavpackMemorySession();
  WavpackMemorySession(const WavpackMemorySession&) = delete;
  WavpackMemorySession& operator=(const WavpackMemorySession&) = delete;

  // The session has `contexts` contexts at work at once from now on (at
  // least 1, the count it opens with); blocks kept beyond the new bound go
  // back to the heap.
  void SetContexts(int contexts);

 private:
  size_t contexts_ = 1;
};

struct WavpackMemoryState {
  size_t kept_blocks = 0;   // freed blocks held for reuse
  size_t kept_bytes = 0;    // their capacity in all
  uint64_t reuses = 0;      // requests served from kept blocks, ever
};
WavpackMemoryState CurrentWavpackMemory();
