file(REMOVE_RECURSE
  "CMakeFiles/vld_test_support.dir/support/feed.cpp.o"
  "CMakeFiles/vld_test_support.dir/support/feed.cpp.o.d"
  "CMakeFiles/vld_test_support.dir/support/fixtures.cpp.o"
  "CMakeFiles/vld_test_support.dir/support/fixtures.cpp.o.d"
  "libvld_test_support.a"
  "libvld_test_support.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vld_test_support.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
