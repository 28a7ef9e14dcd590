// Loading a module and finding the executable, for each system.
#include "host.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

// Supplies the operating-system side of the host twice, for Windows and for POSIX, with the same
// set of functions: module loading, default module path, argument and path encoding, and the
// terminal test. Load gives back a PluginModule built around the FIO_InitPlugin entry point, or
// null with the reason in *error. The encoding functions form a pair: Utf8Arguments brings the
// command line in as UTF-8, and AnsiFromUtf8 turns a path into what narrow file functions expect.
std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path,
                                                 std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "cannot load '" + path + "' (error " +
             std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto init = reinterpret_cast<FIO_InitPluginFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "FIO_InitPlugin")));
  if (init == nullptr) {
    *error = "'" + path + "' has no FIO_InitPlugin";
    FreeLibrary(module);
    return nullptr;
  }
  return std::unique_ptr<PluginModule>(new PluginModule(init));
}

std::string ExecutableDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string s(path);
  // Keeps the trailing separator, so a file name can be appended directly. Without a separator,
  // npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string DefaultModulePath() { return ExecutableDirectory() + "Torvane.dll"; }

// Goes through UTF-16, as Windows converts code pages only by way of it. If a conversion fails,
// the input comes back unchanged.
std::string AnsiFromUtf8(const std::string& utf8) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (units <= 0) return utf8;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], units);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return utf8;
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &ansi[0], bytes, nullptr, nullptr);
  // The length of -1 made the counts include the terminator: "a.wv" gives 5 bytes, cut to 4 here.
  ansi.resize(static_cast<size_t>(bytes) - 1);
  return ansi;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  // Starts from the wide command line because the narrow argv may already have lost characters
  // outside the ANSI code page.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // A failed conversion still gets one character, so the resize below leaves an empty argument
    // instead of underflowing.
    std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], bytes, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

#else

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path,
                                                 std::string* error) {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call into the plug-in.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  auto init = reinterpret_cast<FIO_InitPluginFn>(dlsym(module, "FIO_InitPlugin"));
  if (init == nullptr) {
    *error = "'" + path + "' has no FIO_InitPlugin";
    dlclose(module);
    return nullptr;
  }
  return std::unique_ptr<PluginModule>(new PluginModule(init));
}

std::string ExecutableDirectory() {
  char path[4096] = {};
  // readlink adds no terminator, so the string is built from the returned length; on failure the
  // directory is empty.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string s(path, n > 0 ? static_cast<size_t>(n) : 0);
  return s.substr(0, s.find_last_of('/') + 1);
}

std::string DefaultModulePath() { return ExecutableDirectory() + "torvane.so"; }

std::string AnsiFromUtf8(const std::string& utf8) { return utf8; }

bool StderrIsTerminal() { return isatty(2) != 0; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

#endif

}  // namespace host
