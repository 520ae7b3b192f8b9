# Cross-building for x86_64 Windows with Debian's MinGW-w64, posix threads
# flavour (std::thread). KARVELIN_WINDEPS is the prefix tools/windows/build-deps
# made; libraries and pkg-config files are looked up only there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(KARVELIN_WINDEPS "$ENV{KARVELIN_WINDEPS}" CACHE PATH "prefix of tools/windows/build-deps")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KARVELIN_WINDEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KARVELIN_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: the prefix's files only, with the libraries a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${KARVELIN_WINDEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Tests run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The C and C++ runtimes and the threads library linked in, so that the
# program needs no MinGW DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
