# Compiler options shared by every target of the project.
add_library(zerva_options INTERFACE)
# -pthread everywhere: some packages' flags define _REENTRANT, and the shared
# precompiled test header is only used where the defines match.
target_compile_options(zerva_options INTERFACE -Wall -Wextra -pthread)
# Every header is included from the repository root: "engine/vi/vos/VString.h".
target_include_directories(zerva_options INTERFACE ${PROJECT_SOURCE_DIR})

find_package(Threads REQUIRED)
target_link_libraries(zerva_options INTERFACE Threads::Threads)

if(ZERVA_SANITIZE)
  set(_san -fsanitize=${ZERVA_SANITIZE} -fno-omit-frame-pointer)
  if(ZERVA_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
  if(ZERVA_SANITIZE MATCHES "address")
    # The sanitizers' per-site data is full of pointers: as position
    # independent programs the test binaries carried a million relocations
    # each, which took most of a process's start and a third of the disk.
    add_link_options(-no-pie)
  endif()
endif()

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (CC=clang CXX=clang++)")
  endif()
  # An undefined-behaviour report stops the fuzzer (and saves its input),
  # as in the sanitizer build; recovering would print it and go on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# lld links the several hundred test, benchmark and fuzz programs about three
# times quicker than the default linker: most of a build on few cores.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ZERVA_HAVE_LLD)
if(ZERVA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
