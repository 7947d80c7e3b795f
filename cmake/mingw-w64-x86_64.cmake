# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, which
# std::thread needs), its programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_host x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_host}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Only the cross prefix and the libraries built for it; never the host's headers or libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${_host} ${ZANFO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZANFO_WINDOWS_PREFIX)

# pkg-config reads the cross prefix's .pc files only.
if(ZANFO_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${ZANFO_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# The programs carry the compiler's runtime (libstdc++, libgcc, winpthread) instead of needing
# its DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
