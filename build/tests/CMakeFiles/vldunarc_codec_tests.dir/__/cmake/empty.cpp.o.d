tests/CMakeFiles/vldunarc_codec_tests.dir/__/cmake/empty.cpp.o: \
 /work/main/cmake/empty.cpp /usr/include/stdc-predef.h
