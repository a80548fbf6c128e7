/* LCOV_EXCL_START: a debugging aid the tests never run */
#include <stdio.h>

void trace(const char *what) {
  fprintf(stderr, "trace: %s\n", what);
}
/* LCOV_EXCL_STOP */
