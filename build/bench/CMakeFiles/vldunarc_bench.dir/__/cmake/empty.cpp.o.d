bench/CMakeFiles/vldunarc_bench.dir/__/cmake/empty.cpp.o: \
 /work/main/cmake/empty.cpp /usr/include/stdc-predef.h
