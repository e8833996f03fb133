CMakeFiles/vld_codecs.dir/cmake/empty.cpp.o: /work/main/cmake/empty.cpp \
 /usr/include/stdc-predef.h
