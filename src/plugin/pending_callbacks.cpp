// Callbacks whose work is not built yet: each logs its heading and returns
// its failure value, so a host sees a plug-in that declines the request.
#include <cinttypes>
#include <cstdio>

#include "diag/log_file.h"
#include "plugin/callbacks.h"

namespace {

void Decline(char* errorText) {
  if (errorText != nullptr) {
    std::snprintf(errorText, 1023, "%s", "Not supported by this build.");
  }
}

}  // namespace

int32_t UnderstandFormat(const char* fileName, int32_t, int32_t,
                         const char* extension) {
  LogSection section("UnderstandFormat: (handle: %" PRIxPTR ", ext: '%s')",
                     reinterpret_cast<uintptr_t>(fileName),
                     extension ? extension : "");
  return 0;
}

int32_t GetFileProperties(const char16_t* fileName, AudioFormat*) {
  LogSection section("GetFileProperties: (handle: %" PRIxPTR ")",
                     reinterpret_cast<uintptr_t>(fileName));
  return 1;
}

int32_t EditCompressionParameters(int32_t, AudioFormat*, int32_t mode,
                                  char*) {
  static const char* const kModes[] = {"edit", "validate", "getOptionTitle"};
  LogSection section("EditCompressionParameters: (%s)",
                     mode >= 0 && mode <= 2 ? kModes[mode] : "** UNKNOWN **");
  return 0;
}

double GetEncodingInfo(int32_t, int32_t*) { return 0.0; }

int32_t EditAttributes(int32_t, AudioFormat*, int32_t, const char*,
                       const char*) {
  LogSection section("EditAttributes:");
  return 0;
}

int32_t EncoderCan(int32_t*, int32_t*) { return 0; }

void* InitDecoding(const char* fileName, AudioFormat*) {
  LogRule();
  LogEmptyLine();
  LogSection section("InitDecoding: (handle: %" PRIxPTR ")",
                     reinterpret_cast<uintptr_t>(fileName));
  return nullptr;
}

int32_t ProcessDecoding(void*, void*, int32_t, double*) { return -1; }

int32_t EndDecoding(void*) {
  LogSection section("EndDecoding:");
  return 0;
}

void* InitEncoding(const char* fileName, AudioFormat*, char* errorText) {
  LogSection section("InitEncoding: ('%s')", fileName ? fileName : "");
  Decline(errorText);
  return nullptr;
}

int32_t ProcessEncoding(void*, const float*, uint32_t, uint32_t*, int64_t*,
                        char* errorText) {
  Decline(errorText);
  return -1;
}

int32_t EndEncoding(void*, int64_t, int32_t, char* errorText) {
  LogSection section("EndEncoding:");
  Decline(errorText);
  return -1;
}
