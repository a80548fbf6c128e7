/*
 * Uses largest on doubles, where a.cpp uses it on ints.
 */
#include "util.hpp"

double use_b(double d) { return largest(d, 1.5); }
int use_b2(int x) { return sign(x) + (x > 3 ? 1 : 0); }
