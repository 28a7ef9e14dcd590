// Turns the WavPack data appended to the stub back into a WAV file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sfx {

enum class Outcome {
  kRestored,  // the WAV file is complete
  kDamaged,   // the WAV file holds what could be decoded; blocks were bad
  kFailed,    // nothing was written, or the partial WAV file was removed
};

// Decodes the WavPack data that starts at byte data_start of file (the
// first block header must sit exactly there) into a new WAV file at
// wav_path, byte for byte as `wvunpack FILE -o OUT.wav` does: the stored
// RIFF header, the samples, and the stored trailer; or, when the data
// stores no header, the one wvunpack composes. Never overwrites an existing
// file. Reports every problem on stderr.
Outcome Extract(std::FILE* file, int64_t data_start,
                const std::string& wav_path);

}  // namespace sfx
