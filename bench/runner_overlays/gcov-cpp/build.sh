#!/bin/sh
# Two programs: the sources compiled twice, once with WIDE.
set -e
CXX=${CXX:-g++}
mkdir -p b/narrow b/wide
for f in a b main; do $CXX $FLAGS -c src/$f.cpp -o b/narrow/$f.o; $CXX $FLAGS -DWIDE -c src/$f.cpp -o b/wide/$f.o; done
$CXX $FLAGS b/narrow/*.o -o b/narrow/prog
$CXX $FLAGS b/wide/*.o -o b/wide/prog
b/narrow/prog; b/wide/prog x
