// The records WaveLab 5 and the plug-in exchange, declared once for the
// plug-in and for the stand-in host. Offsets are the host's, in bytes, for
// the 32-bit DLL (32-bit pointers, little-endian words, 64-bit values low
// word first); 32-bit builds assert every one of them. 64-bit builds use the
// same declarations with natural layout, so a host built from this header
// speaks to the 64-bit DLL and the Linux module alike.
//
// Every function here uses the C calling convention and never lets an
// exception escape.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct AudioFormat;

// Lent by the host: returns a new block of `size` bytes, or null. The plug-in
// always passes 1 as `one`. Blocks the plug-in stores in AudioFormat belong
// to the host from then on.
typedef void* (*HostAllocateFn)(uint32_t size, int32_t one);
// Lent by the host: frees a block that HostAllocateFn returned.
typedef void (*HostReleaseFn)(void* block);

// Written by the host, read in place by FIO_InitPlugin, which keeps a copy
// of these 96 bytes (32-bit layout) for the life of the module.
struct HostInfo {
  char hostName[76];         //  0: NUL-terminated; "WaveLab" for WaveLab
  HostAllocateFn allocate;   // 76
  void* reserved80;          // 80: copied, never read
  HostReleaseFn release;     // 84
  void* reserved88;          // 88: copied, never read
  int32_t hostFlags;         // 92: only zero or nonzero matters
};

// Called by the host after FIO_InitPlugin registered the plug-in. Names are
// ANSI unless stated; every pointer argument is owned by the host and valid
// for the duration of the call unless stated.

// Called when a file with one of `extensions` is opened: 1 when the plug-in
// can read it, 0 otherwise. `ignored1` and `ignored2` are not read.
typedef int32_t (*UnderstandFormatFn)(const char* fileName, int32_t ignored1,
                                      int32_t ignored2, const char* extension);
// Called after UnderstandFormat accepted the file: fills `format`, 0 on
// success, 1 on failure. `fileName` is NUL-terminated UTF-16. Blocks stored
// in `format` come from HostAllocateFn and belong to the host.
typedef int32_t (*GetFilePropertiesFn)(const char16_t* fileName,
                                       AudioFormat* format);
// Edits (0), validates (1) or titles (2) the encoder options; `title`
// receives the option title in mode 2. Returns 0.
typedef int32_t (*EditCompressionParametersFn)(int32_t ignored,
                                               AudioFormat* format,
                                               int32_t mode, char* title);
// Answers an encoder query; `value` is owned by the host.
typedef double (*GetEncodingInfoFn)(int32_t query, int32_t* value);
// Edits (0), tests (1) or sets (2) an attribute of `format`. `name` and
// `text` may be null.
typedef int32_t (*EditAttributesFn)(int32_t ignored, AudioFormat* format,
                                    int32_t mode, const char* name,
                                    const char* text);
// Checks a rate and channel count for saving; either pointer may be null.
// Returns 1 when accepted unchanged, 0 when the plug-in proposed another.
typedef int32_t (*EncoderCanFn)(int32_t* sampleRate, int32_t* nChannels);
// Starts reading `fileName`, described by `format` as GetFileProperties
// filled it. Returns the session, owned by the plug-in until EndDecoding,
// or null.
typedef void* (*InitDecodingFn)(const char* fileName, AudioFormat* format);
// Fills `buffer` (frames × nChannels samples in the announced format) and
// sets `*progress`. Returns the frames written, 0 at the end, -1 on error.
typedef int32_t (*ProcessDecodingFn)(void* session, void* buffer,
                                     int32_t frames, double* progress);
// Ends and frees the session. Returns 0.
typedef int32_t (*EndDecodingFn)(void* session);
// Starts a save to `fileName`. On failure returns null and copies a message
// into `errorText` (1023 bytes written). The session belongs to the plug-in
// until EndEncoding.
typedef void* (*InitEncodingFn)(const char* fileName, AudioFormat* format,
                                char* errorText);
// Packs `frames` interleaved float frames. A null `framesTaken` marks the
// last call. `bytesWritten` may be null. Returns 0, or -1 with `errorText`.
typedef int32_t (*ProcessEncodingFn)(void* session, const float* samples,
                                     uint32_t frames, uint32_t* framesTaken,
                                     int64_t* bytesWritten, char* errorText);
// Finishes the save (`count` negative: aborted) and frees the session,
// whatever the result. Returns 0, or -1 with `errorText`.
typedef int32_t (*EndEncodingFn)(void* session, int64_t count,
                                 int32_t ignored, char* errorText);

// Owned by the host; FIO_InitPlugin with index 0 writes the fields below
// and no others. Texts are NUL-terminated within their fields.
struct TFIO_PluginProperties {
  uint32_t flags1;                  //   0
  uint32_t flags2;                  //   4
  uint32_t flags3;                  //   8
  uint32_t pluginId;                //  12
  char name[32];                    //  16
  char longName[64];                //  48
  char shortName[24];               // 112
  char defaultExtension[16];        // 136
  char extensions[128];             // 152: "|"-separated, without dots
  char description[256];            // 280
  UnderstandFormatFn UnderstandFormat;                    // 536
  GetFilePropertiesFn GetFileProperties;                  // 540
  void* hostSlot544;                                      // 544: not written
  EditCompressionParametersFn EditCompressionParameters;  // 548
  GetEncodingInfoFn GetEncodingInfo;                      // 552
  EditAttributesFn EditAttributes;                        // 556
  EncoderCanFn EncoderCan;                                // 560
  void* hostSlot564;                                      // 564: not written
  InitDecodingFn InitDecoding;                            // 568
  ProcessDecodingFn ProcessDecoding;                      // 572
  EndDecodingFn EndDecoding;                              // 576
  InitEncodingFn InitEncoding;                            // 580
  ProcessEncodingFn ProcessEncoding;                      // 584
  EndEncodingFn EndEncoding;                              // 588
};

// The host's description of a file's audio. Owned by the host; the plug-in
// fills it in GetFileProperties and reads it in the other callbacks.
struct AudioFormat {
  int32_t nChannels;               //   0
  int32_t sampleRate;              //   4
  int64_t dataBytes;               //   8
  int64_t frames;                  //  16
  int64_t frames2;                 //  24: always equal to frames
  int32_t hostWord;                //  32: the host's; only summed
  uint8_t reserved36[24];          //  36: untouched
  int32_t bitsPerSample;           //  60: 8, 16, 24, or -32 for float
  uint8_t reserved64[12];          //  64: untouched
  void* compressionParameters;     //  76: the host's EncoderSettings, or null
  int32_t reserved80;              //  80: untouched
  void* attributes;                //  84: FileAttributes from HostAllocateFn
  int32_t attributesSize;          //  88: byte size of `attributes`
  uint8_t reserved92[8];           //  92: untouched
  void* cdText;                    // 100: CDTextBlock from HostAllocateFn
};

// The plug-in's one export. Registers the plug-in at `index` into
// `properties` and returns 1, or returns 0 ("no more plug-ins" for index 1,
// or a refusal). Both records belong to the host.
typedef int32_t (*FIO_InitPluginFn)(int32_t index, HostInfo* hostInfo,
                                    TFIO_PluginProperties* properties);

}  // extern "C"

// The host's byte layout, checked where it applies: in 32-bit builds.
#define TORVANE_AT(record, field, offset)                                  \
  static_assert(sizeof(void*) != 4 || offsetof(record, field) == (offset), \
                #record "." #field " must sit at offset " #offset)
TORVANE_AT(HostInfo, hostName, 0);
TORVANE_AT(HostInfo, allocate, 76);
TORVANE_AT(HostInfo, reserved80, 80);
TORVANE_AT(HostInfo, release, 84);
TORVANE_AT(HostInfo, reserved88, 88);
TORVANE_AT(HostInfo, hostFlags, 92);
static_assert(sizeof(void*) != 4 || sizeof(HostInfo) == 96, "HostInfo size");

TORVANE_AT(TFIO_PluginProperties, flags1, 0);
TORVANE_AT(TFIO_PluginProperties, flags2, 4);
TORVANE_AT(TFIO_PluginProperties, flags3, 8);
TORVANE_AT(TFIO_PluginProperties, pluginId, 12);
TORVANE_AT(TFIO_PluginProperties, name, 16);
TORVANE_AT(TFIO_PluginProperties, longName, 48);
TORVANE_AT(TFIO_PluginProperties, shortName, 112);
TORVANE_AT(TFIO_PluginProperties, defaultExtension, 136);
TORVANE_AT(TFIO_PluginProperties, extensions, 152);
TORVANE_AT(TFIO_PluginProperties, description, 280);
TORVANE_AT(TFIO_PluginProperties, UnderstandFormat, 536);
TORVANE_AT(TFIO_PluginProperties, GetFileProperties, 540);
TORVANE_AT(TFIO_PluginProperties, hostSlot544, 544);
TORVANE_AT(TFIO_PluginProperties, EditCompressionParameters, 548);
TORVANE_AT(TFIO_PluginProperties, GetEncodingInfo, 552);
TORVANE_AT(TFIO_PluginProperties, EditAttributes, 556);
TORVANE_AT(TFIO_PluginProperties, EncoderCan, 560);
TORVANE_AT(TFIO_PluginProperties, hostSlot564, 564);
TORVANE_AT(TFIO_PluginProperties, InitDecoding, 568);
TORVANE_AT(TFIO_PluginProperties, ProcessDecoding, 572);
TORVANE_AT(TFIO_PluginProperties, EndDecoding, 576);
TORVANE_AT(TFIO_PluginProperties, InitEncoding, 580);
TORVANE_AT(TFIO_PluginProperties, ProcessEncoding, 584);
TORVANE_AT(TFIO_PluginProperties, EndEncoding, 588);
static_assert(sizeof(void*) != 4 || sizeof(TFIO_PluginProperties) == 592,
              "TFIO_PluginProperties size");

TORVANE_AT(AudioFormat, nChannels, 0);
TORVANE_AT(AudioFormat, sampleRate, 4);
TORVANE_AT(AudioFormat, dataBytes, 8);
TORVANE_AT(AudioFormat, frames, 16);
TORVANE_AT(AudioFormat, frames2, 24);
TORVANE_AT(AudioFormat, hostWord, 32);
TORVANE_AT(AudioFormat, bitsPerSample, 60);
TORVANE_AT(AudioFormat, compressionParameters, 76);
TORVANE_AT(AudioFormat, reserved80, 80);
TORVANE_AT(AudioFormat, attributes, 84);
TORVANE_AT(AudioFormat, attributesSize, 88);
TORVANE_AT(AudioFormat, cdText, 100);
static_assert(sizeof(void*) != 4 || sizeof(AudioFormat) == 104,
              "AudioFormat size");
#undef TORVANE_AT
