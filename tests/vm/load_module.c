/* Loads a plug-in module as WaveLab does and finds its one export: every
 * import of the module must resolve on the system it runs on.
 *   load_module.exe MODULE.dll */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_module MODULE.dll\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == NULL) {
    printf("%s: LoadLibrary failed, error %lu\n", argv[1], GetLastError());
    return 1;
  }
  FARPROC init = GetProcAddress(module, "FIO_InitPlugin");
  printf("%s: loaded; FIO_InitPlugin %s\n", argv[1], init != NULL ? "found" : "missing");
  FreeLibrary(module);
  return init != NULL ? 0 : 1;
}
