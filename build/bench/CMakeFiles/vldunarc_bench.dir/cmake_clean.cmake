file(REMOVE_RECURSE
  "CMakeFiles/vldunarc_bench.dir/__/cmake/empty.cpp.o"
  "CMakeFiles/vldunarc_bench.dir/__/cmake/empty.cpp.o.d"
  "vldunarc_bench"
  "vldunarc_bench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vldunarc_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
