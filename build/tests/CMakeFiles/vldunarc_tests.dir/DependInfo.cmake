
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/cmake/empty.cpp" "tests/CMakeFiles/vldunarc_tests.dir/__/cmake/empty.cpp.o" "gcc" "tests/CMakeFiles/vldunarc_tests.dir/__/cmake/empty.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/tests/CMakeFiles/vld_test_support.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/vld_core.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/vld_codecs.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/vld_host.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
