// A second program that holds a file open, as another sysop's copy of the editor holds its
// lock: the Windows failure tests start it beside the program under test. With no second
// argument it shares nothing; with "shared" it only reads and lets others read and write
// the file but not remove or rename it, as a program reading the file would. It creates the file if need be,
// prints "held" and keeps it until a line arrives on its input or the input ends; a file it
// created, it removes.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "shared") == 0)) {
    std::fprintf(stderr, "usage: hold_file NAME [shared]\n");
    return 2;
  }
  const bool shared = argc == 3;
  HANDLE file = CreateFileA(argv[1], shared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                            shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  std::printf("held\n");
  std::fflush(stdout);
  char line[16];
  (void)std::fgets(line, sizeof line, stdin);
  CloseHandle(file);
  if (created) DeleteFileA(argv[1]);
  return 0;
}
