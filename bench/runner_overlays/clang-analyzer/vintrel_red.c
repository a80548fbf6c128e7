/* Bugs the analyzer finds: a null dereference, a leak, a division by zero, a use after free,
   dead stores (two of one message on one line). */
#include <stdlib.h>

int deref(int flag) {
  int *p = 0;
  if (flag) return *p;
  return 0;
}

int leak(int n) {
  char *buf = malloc(n);
  if (n > 3) return 1;
  free(buf);
  return 0;
}

int divide(int a) {
  int zero = 0;
  return a / zero;
}

int after_free(void) {
  int *q = malloc(sizeof *q);
  free(q);
  return *q;
}

int stores(int a, int b) {
  int x, y;
  x = a; y = a;
  x = b;
  y = b;
  return x + y;
}
