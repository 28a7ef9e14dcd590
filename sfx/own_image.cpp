#include "own_image.h"

#include <algorithm>
#include <vector>

#include "sfx_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sfx {

// --- Own path --------------------------------------------------------------

#ifdef _WIN32

std::string OwnExecutablePath() {
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<char> path(size);
    const DWORD n = GetModuleFileNameA(nullptr, path.data(), size);
    if (n == 0) return std::string();
    if (n < size) return std::string(path.data(), n);
  }
  return std::string();
}

#else

std::string OwnExecutablePath() {
  for (size_t size = 256; size <= 65536; size *= 2) {
    std::vector<char> path(size);
    const ssize_t n = readlink("/proc/self/exe", path.data(), size);
    if (n <= 0) return std::string();
    if (static_cast<size_t>(n) < size)
      return std::string(path.data(), static_cast<size_t>(n));
  }
  return std::string();
}

#endif

// --- Image size from the PE or ELF headers --------------------------------

namespace {

uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

int64_t Fail(std::string* error, const char* why) {
  *error = why;
  return -1;
}

// Grows *end to cover [offset, offset + size); false when that range does
// not lie inside a file of file_size bytes.
bool Cover(uint64_t offset, uint64_t size, uint64_t file_size, uint64_t* end) {
  if (offset > file_size || size > file_size - offset) return false;
  *end = std::max(*end, offset + size);
  return true;
}

// PE: the DOS header holds e_lfanew, where "PE\0\0" and the 20-byte COFF
// header start; the 40-byte section headers follow the optional header, each
// with SizeOfRawData and PointerToRawData placing its bytes in the file.
int64_t PeImageEnd(std::FILE* file, uint64_t file_size, std::string* error) {
  constexpr int kLfanew = 0x3c;
  constexpr int kNumberOfSections = 4 + 2, kSizeOfOptionalHeader = 4 + 16;
  constexpr int kSectionHeader = 40, kSizeOfRawData = 16,
                kPointerToRawData = 20;

  unsigned char dos[64];
  unsigned char pe[24];  // signature and COFF header
  if (!ReadAt(file, 0, dos, sizeof dos)) return Fail(error, "short DOS header");
  const uint64_t pe_at = Le(dos + kLfanew, 4);
  if (!ReadAt(file, static_cast<int64_t>(pe_at), pe, sizeof pe) ||
      !std::equal(pe, pe + 4, "PE\0\0"))
    return Fail(error, "no PE header");

  const uint64_t sections = Le(pe + kNumberOfSections, 2);
  const uint64_t table = pe_at + sizeof pe + Le(pe + kSizeOfOptionalHeader, 2);
  uint64_t end = 0;
  if (!Cover(table, sections * kSectionHeader, file_size, &end))
    return Fail(error, "PE section table past the end");
  for (uint64_t i = 0; i < sections; ++i) {
    unsigned char s[kSectionHeader];
    if (!ReadAt(file, static_cast<int64_t>(table + i * kSectionHeader), s,
                sizeof s) ||
        !Cover(Le(s + kPointerToRawData, 4), Le(s + kSizeOfRawData, 4),
               file_size, &end))
      return Fail(error, "PE section past the end");
  }
  return static_cast<int64_t>(end);
}

// Where the ELF fields the stub reads sit, for one ELF class.
struct ElfLayout {
  int header_size;  // e_ehsize
  int word;         // size of offsets and sizes
  int tables;       // e_phoff, then e_shoff
  int counts;       // e_phentsize, e_phnum, e_shentsize, e_shnum (2 bytes each)
  int segment_size, p_offset, p_filesz;           // program header entry
  int section_size, sh_type, sh_offset, sh_size;  // section header entry
};
constexpr ElfLayout kElf32 = {52, 4, 0x1c, 0x2a, 32, 4, 16, 40, 4, 16, 20};
constexpr ElfLayout kElf64 = {64, 8, 0x20, 0x36, 56, 8, 32, 64, 4, 24, 32};
constexpr uint64_t kShtNoBits = 8;  // a section that takes no file bytes

// ELF (little-endian, 32- or 64-bit): the file header places the program
// and section header tables; each segment (p_offset, p_filesz) and each
// section but SHT_NOBITS ones (sh_offset, sh_size) place bytes in the file.
int64_t ElfImageEnd(std::FILE* file, uint64_t file_size, std::string* error) {
  unsigned char h[64];
  if (!ReadAt(file, 0, h, 6) || (h[4] != 1 && h[4] != 2) || h[5] != 1)
    return Fail(error, "not a little-endian ELF32 or ELF64 file");
  const ElfLayout& elf = h[4] == 2 ? kElf64 : kElf32;
  if (!ReadAt(file, 0, h, static_cast<size_t>(elf.header_size)))
    return Fail(error, "short ELF header");

  const uint64_t ph_at = Le(h + elf.tables, elf.word);
  const uint64_t sh_at = Le(h + elf.tables + elf.word, elf.word);
  const uint64_t ph_size = Le(h + elf.counts, 2);
  const uint64_t ph_count = Le(h + elf.counts + 2, 2);
  const uint64_t sh_size = Le(h + elf.counts + 4, 2);
  const uint64_t sh_count = Le(h + elf.counts + 6, 2);
  if ((ph_count && ph_size < static_cast<uint64_t>(elf.segment_size)) ||
      (sh_count && sh_size < static_cast<uint64_t>(elf.section_size)))
    return Fail(error, "ELF header table entries too small");

  uint64_t end = 0;
  if (!Cover(0, static_cast<uint64_t>(elf.header_size), file_size, &end) ||
      !Cover(ph_at, ph_count * ph_size, file_size, &end) ||
      !Cover(sh_at, sh_count * sh_size, file_size, &end))
    return Fail(error, "ELF header tables past the end");

  unsigned char e[64];
  for (uint64_t i = 0; i < ph_count; ++i) {
    if (!ReadAt(file, static_cast<int64_t>(ph_at + i * ph_size), e,
                static_cast<size_t>(elf.segment_size)) ||
        !Cover(Le(e + elf.p_offset, elf.word), Le(e + elf.p_filesz, elf.word),
               file_size, &end))
      return Fail(error, "ELF segment past the end");
  }
  for (uint64_t i = 0; i < sh_count; ++i) {
    if (!ReadAt(file, static_cast<int64_t>(sh_at + i * sh_size), e,
                static_cast<size_t>(elf.section_size)))
      return Fail(error, "ELF section header unreadable");
    if (Le(e + elf.sh_type, 4) != kShtNoBits &&
        !Cover(Le(e + elf.sh_offset, elf.word), Le(e + elf.sh_size, elf.word),
               file_size, &end))
      return Fail(error, "ELF section past the end");
  }
  return static_cast<int64_t>(end);
}

}  // namespace

int64_t ImageEnd(std::FILE* file, std::string* error) {
  const int64_t size = SizeOf(file);
  unsigned char magic[4];
  if (size < 0 || !ReadAt(file, 0, magic, sizeof magic))
    return Fail(error, "cannot read the program's headers");
  const uint64_t file_size = static_cast<uint64_t>(size);
  if (magic[0] == 'M' && magic[1] == 'Z')
    return PeImageEnd(file, file_size, error);
  if (std::equal(magic, magic + 4, "\177ELF"))
    return ElfImageEnd(file, file_size, error);
  return Fail(error, "the program is neither PE nor ELF");
}

}  // namespace sfx
