// The `vintrel` command's entry point.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc <= 1) {
    std::fputs("vintrel 0.2.3-alpha\n", stdout);
    return 0;
  }
  std::fputs("vintrel: the command line is not built yet\n", stderr);
  return 2;
}
