file(REMOVE_RECURSE
  "CMakeFiles/vldunarc_codec_tests.dir/__/cmake/empty.cpp.o"
  "CMakeFiles/vldunarc_codec_tests.dir/__/cmake/empty.cpp.o.d"
  "vldunarc_codec_tests"
  "vldunarc_codec_tests.pdb"
  "vldunarc_codec_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/vldunarc_codec_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
