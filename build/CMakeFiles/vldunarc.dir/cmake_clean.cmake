file(REMOVE_RECURSE
  "CMakeFiles/vldunarc.dir/src/exports/shared_entry.c.o"
  "CMakeFiles/vldunarc.dir/src/exports/shared_entry.c.o.d"
  "libvldunarc.pdb"
  "libvldunarc.so"
)

# Per-language clean rules from dependency scanning.
foreach(lang C)
  include(CMakeFiles/vldunarc.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
