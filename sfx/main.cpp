// torvane-sfx: the self-extractor stub. The plug-in saves NAME.exe as this
// program followed by WavPack data (blocks, then an APEv2 tag); run, the
// program writes NAME.wav beside itself, or into the directory given.
//
//   NAME.exe [OUTPUT_DIRECTORY]
//   NAME.exe --help
//
// Exit status: 0 restored; 1 failed (no WAV file is left behind, and an
// existing one is never touched); 2 bad command line; 3 the data is damaged
// (the WAV file holds what could be decoded). Messages go to stderr.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "extract.h"
#include "message.h"
#include "own_image.h"
#include "sfx_file.h"

namespace {

enum ExitStatus { kSuccess = 0, kFailure = 1, kUsage = 2, kDamaged = 3 };

void PrintUsage(std::FILE* to, const std::string& program) {
  std::fprintf(to,
               "usage: %s [OUTPUT_DIRECTORY]\n"
               "Restores the WAV file packed into this program as %s.wav,\n"
               "beside the program or in OUTPUT_DIRECTORY; never overwrites\n"
               "a file. Exit status: 0 restored, 1 failed, 2 bad usage,\n"
               "3 damaged data (the WAV file holds what could be decoded).\n",
               program.c_str(), program.c_str());
}

int Run(int argc, char** argv) {
  const std::string self = sfx::OwnExecutablePath();
  const std::string stem =
      sfx::StemOf(self.empty() ? std::string("torvane-sfx") : self);

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout, stem);
    return kSuccess;
  }
  if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0'))) {
    PrintUsage(stderr, stem);
    return kUsage;
  }
  std::string directory;
  if (argc == 2) {
    directory = argv[1];
    if (directory.back() != '/' && directory.back() != sfx::kPathSeparator)
      directory += sfx::kPathSeparator;
  }

  if (self.empty()) {
    sfx::Message("cannot tell where this program is");
    return kFailure;
  }
  const sfx::File image = sfx::OpenForReading(self);
  if (!image) {
    sfx::Message("cannot read %s: %s", self.c_str(), std::strerror(errno));
    return kFailure;
  }
  std::string error;
  const int64_t image_end = sfx::ImageEnd(image.get(), &error);
  if (image_end < 0) {
    sfx::Message("cannot find the end of %s: %s", self.c_str(), error.c_str());
    return kFailure;
  }

  if (directory.empty()) directory = sfx::DirectoryOf(self);
  switch (sfx::Extract(image.get(), image_end, directory + stem + ".wav")) {
    case sfx::Outcome::kRestored:
      return kSuccess;
    case sfx::Outcome::kDamaged:
      return kDamaged;
    case sfx::Outcome::kFailed:
      break;
  }
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    sfx::Message("%s", e.what());
  } catch (...) {
    sfx::Message("unexpected failure");
  }
  return kFailure;
}
