// The host callbacks registration hands to WaveLab, in the order of their
// slots in TFIO_PluginProperties. Their contracts are those of the function
// types in host_records.h.
#pragma once

#include "plugin/host_records.h"

int32_t UnderstandFormat(const char* fileName, int32_t ignored1,
                         int32_t ignored2, const char* extension);
int32_t GetFileProperties(const char16_t* fileName, AudioFormat* format);
int32_t EditCompressionParameters(int32_t ignored, AudioFormat* format,
                                  int32_t mode, char* title);
double GetEncodingInfo(int32_t query, int32_t* value);
int32_t EditAttributes(int32_t ignored, AudioFormat* format, int32_t mode,
                       const char* name, const char* text);
int32_t EncoderCan(int32_t* sampleRate, int32_t* nChannels);
void* InitDecoding(const char* fileName, AudioFormat* format);
int32_t ProcessDecoding(void* session, void* buffer, int32_t frames,
                        double* progress);
int32_t EndDecoding(void* session);
void* InitEncoding(const char* fileName, AudioFormat* format,
                   char* errorText);
int32_t ProcessEncoding(void* session, const float* samples, uint32_t frames,
                        uint32_t* framesTaken, int64_t* bytesWritten,
                        char* errorText);
int32_t EndEncoding(void* session, int64_t count, int32_t ignored,
                    char* errorText);
