file(REMOVE_RECURSE
  "CMakeFiles/vld_core.dir/src/decode/crc.cpp.o"
  "CMakeFiles/vld_core.dir/src/decode/crc.cpp.o.d"
  "libvld_core.a"
  "libvld_core.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vld_core.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
