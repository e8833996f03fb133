# The 32-bit Windows build: VLDUNARC.DLL with exactly the four decorated exports of its
# module-definition file, the C and C++ run times linked in, so that it imports nothing but
# system DLLs.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "the Windows library is 32-bit: use cmake/toolchain-i686-w64-mingw32.cmake")
endif()
set(VLD_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/src/exports/vldunarc.def)
target_sources(vldunarc PRIVATE src/exports/dll_entry.c)
target_link_options(vldunarc PRIVATE ${VLD_DEF_FILE} -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
set_target_properties(vldunarc PROPERTIES PREFIX "" OUTPUT_NAME VLDUNARC SUFFIX ".DLL"
  LINK_DEPENDS ${VLD_DEF_FILE})
# Test programs carry their run time too: wine then needs no DLLs of the compiler's.
set(VLD_WIN_STATIC_LINK -static -static-libgcc -static-libstdc++)
