// A file's APEv2 items through the attribute block and back: the items
// taken from the input are appended as a tag to a short file, opened
// (ImportTags), saved with the block the open produced (WriteTags), and the
// saved file opened again. The second import must give the same present
// attributes, in the same order, as the first: whatever the first import
// cut or skipped, writing and reading back loses and changes nothing more.
// Names must be unique in an APEv2 tag, and libwavpack keeps one item per
// name when it writes; a tag that repeats a name is only run, not compared.
// Input: items of [key length: 1 byte][key][value length: 2 bytes][value].
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "tags/attributes.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// An APEv2 tag with header and footer around `items`.
std::string ApeTag(const Attributes& items) {
  std::string body;
  for (const auto& item : items) {
    PutLe32(body, static_cast<uint32_t>(item.second.size()));
    PutLe32(body, 0);  // UTF-8 text
    body += item.first;
    body += '\0';
    body += item.second;
  }
  auto header = [&](uint32_t flags) {
    std::string h = "APETAGEX";
    PutLe32(h, 2000);
    PutLe32(h, static_cast<uint32_t>(body.size() + 32));
    PutLe32(h, static_cast<uint32_t>(items.size()));
    PutLe32(h, flags);
    h.append(8, '\0');
    return h;
  };
  return header(0xA0000000u) + body + header(0x80000000u);
}

// A short stereo file written through the plug-in, without tags.
const std::string& PlainFile() {
  static const std::string bytes = [] {
    const std::string path = fuzz::ScratchDirectory() + "plain.wv";
    std::vector<float> samples(2 * 500);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 50) / 100.0f;
    AudioFormat format = {};
    format.nChannels = 2;
    format.sampleRate = 44100;
    format.bitsPerSample = 16;
    format.frames = format.frames2 = 500;
    host::SaveRequest request;
    const host::SaveResult result =
        host::SaveFile(fuzz::Plugin(), path, format, samples.data(), 500, request, nullptr);
    fuzz::Require(result.ok, "cannot write the plain file");
    FILE* file = std::fopen(path.c_str(), "rb");
    std::string data;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) data.append(chunk, n);
    std::fclose(file);
    return data;
  }();
  return bytes;
}

// The present attributes of the block GetFileProperties hung into
// `format`, in block order.
Attributes Present(const AudioFormat& format) {
  Attributes present;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  if (block == nullptr) return present;
  const uint32_t count = EntriesWithin(block, static_cast<uint32_t>(format.attributesSize));
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeEntry& entry = block->entries[i];
    if (!IsPresent(entry)) continue;
    present.emplace_back(std::string(entry.key, KeyLength(entry)),
                         std::string(entry.value, ValueLength(entry)));
  }
  return present;
}

// True when no two attributes have names equal without regard to case.
bool NamesUnique(const Attributes& attributes) {
  std::set<std::string> names;
  for (const auto& a : attributes) {
    std::string name = a.first;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!names.insert(name).second) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFIO_PluginProperties& plugin = fuzz::Plugin();
  const std::string& plain = PlainFile();
  fuzz::Input input(data, size);
  Attributes items;
  while (input.RestSize() > 0 && items.size() < 300) {
    std::string key = input.Text(input.U8());
    std::string value = input.Text(input.U16() % 4096);
    items.emplace_back(std::move(key), std::move(value));
  }
  const std::string tagged = fuzz::ScratchDirectory() + "tagged.wv";
  const std::string tag = ApeTag(items);
  const std::string file = plain + tag;
  fuzz::WriteFile(tagged, reinterpret_cast<const uint8_t*>(file.data()), file.size());

  const host::MemoryStats before = host::HostMemoryStats();
  AudioFormat first = {};
  std::string error;
  if (host::OpenFile(plugin, tagged, first, &error)) {
    const Attributes imported = Present(first);
    // The save, with the opened file's block, as WaveLab saves a file it
    // opened.
    std::vector<float> samples(2 * 500, 0.25f);
    const std::string saved = fuzz::ScratchDirectory() + "saved.wv";
    host::SaveRequest request;
    const host::SaveResult result =
        host::SaveFile(plugin, saved, first, samples.data(), 500, request, nullptr);
    fuzz::Require(result.ok, "a save with the opened file's attributes failed");
    AudioFormat second = {};
    fuzz::Require(host::OpenFile(plugin, saved, second, &error), "the saved file cannot be opened");
    const Attributes back = Present(second);
    if (NamesUnique(imported) && back != imported) {
      for (const auto& list : {imported, back}) {
        std::fprintf(stderr, "--- %zu attributes\n", list.size());
        for (const auto& a : list) {
          std::fprintf(stderr, "'%s' = '%.80s' (%zu bytes)\n", a.first.c_str(),
                       a.second.c_str(), a.second.size());
        }
      }
      fuzz::Require(false, "the attributes changed on their way through a save");
    }
    host::ReleaseFormatBlocks(second);
  }
  host::ReleaseFormatBlocks(first);
  fuzz::RequireHostMemoryBalanced(before);
  return 0;
}
