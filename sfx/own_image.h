// The stub's view of its own executable: where it is, and where its image
// ends in the file, which is where the appended WavPack data begins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sfx {

// Returns the full path of the running program; empty when the system does
// not tell (/proc/self/exe natively, GetModuleFileNameA on Windows).
std::string OwnExecutablePath();

// Returns the number of bytes of the program image at the start of file: for
// PE, the end of the last section's raw data; for ELF, the furthest end of
// the section-header table and of every section and segment stored in the
// file. Returns -1 and sets *error when the headers are neither, are cut
// short or point past the end of the file.
int64_t ImageEnd(std::FILE* file, std::string* error);

}  // namespace sfx
