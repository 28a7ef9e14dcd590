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
