file(REMOVE_RECURSE
  "CMakeFiles/vld_host.dir/cmake/empty.cpp.o"
  "CMakeFiles/vld_host.dir/cmake/empty.cpp.o.d"
  "libvld_host.a"
  "libvld_host.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vld_host.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
