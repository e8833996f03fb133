file(REMOVE_RECURSE
  "CMakeFiles/vld_codecs.dir/cmake/empty.cpp.o"
  "CMakeFiles/vld_codecs.dir/cmake/empty.cpp.o.d"
  "CMakeFiles/vld_codecs.dir/src/codecs/codec_heap.cpp.o"
  "CMakeFiles/vld_codecs.dir/src/codecs/codec_heap.cpp.o.d"
  "CMakeFiles/vld_codecs.dir/src/codecs/stored_packed.cpp.o"
  "CMakeFiles/vld_codecs.dir/src/codecs/stored_packed.cpp.o.d"
  "libvld_codecs.a"
  "libvld_codecs.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vld_codecs.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
