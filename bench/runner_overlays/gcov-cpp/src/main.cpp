/*
 * Calls use_a and use_b every run, use_b2 only when argc exceeds five.
 */
#include <cstdio>
int use_a(int);
double use_b(double);
int use_b2(int);

int main(int argc, char**) {
  std::printf("%d %f\n", use_a(argc + 20), use_b(argc));
  if (argc > 5) std::printf("%d\n", use_b2(argc));
  return 0;
}
