# Cross-build for Windows with Debian's MinGW-w64, included by the two
# architecture files that set TALVO_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
#
# The -posix compilers: the default win32 thread model lacks std::mutex and
# std::thread. Everything is linked statically (libgcc, libstdc++,
# winpthread), so the DLLs and programs need nothing beyond Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TALVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVO_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TALVO_MINGW_TRIPLET}-dlltool)
set(TALVO_OBJDUMP ${TALVO_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TALVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Test programs run under Wine, through a runner that judges a test program
# by its closing line as well as by its exit status.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ABSOLUTE)
