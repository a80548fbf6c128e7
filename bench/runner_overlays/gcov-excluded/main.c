/* Calls trace only when argc exceeds five, so a plain run skips it. */
void trace(const char *what);

int main(int argc, char **argv) {
  if (argc > 5)
    trace(argv[1]);
  return 0;
}
