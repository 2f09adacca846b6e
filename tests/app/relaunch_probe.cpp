// Started by the relaunch test in place of the program: writes what it was
// given (argument count, first argument, working directory, one environment
// entry) into the file named by HALVORA_RELAUNCH_MARK, then stays alive for
// a while so that the test can see it was not waited for.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* mark = std::getenv("HALVORA_RELAUNCH_MARK");
  if (mark == nullptr) return 2;
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) return 3;
  const std::string tmp = std::string(mark) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 4;
  std::fprintf(f, "%d\n%s\n%s\n", argc, argv[0], cwd);
  std::fclose(f);
  std::rename(tmp.c_str(), mark);
  sleep(3);
  return 0;
}
