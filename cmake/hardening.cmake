# The hardening Debian gives its packages (dpkg-buildflags with
# hardening=+all), for every target of a native build with GCC or clang: a
# stack protector, fortified C library calls, stack clash and control-flow
# protection, read-only relocations bound at start, and a position-
# independent executable. Each flag is added only where the compiler and
# linker take it. Sanitizer and fuzz builds go without: they look for
# faults rather than guard against them. Windows programs go without too:
# the PE format has no relocations to make read-only, and MinGW-w64's stack
# protector needs a run-time library of its own.
#
# The flags a Debian build is given (CXXFLAGS, CPPFLAGS and LDFLAGS from
# dpkg-buildflags, as `make dist` passes them) come first; these add what
# they lack, and never a second, different _FORTIFY_SOURCE.
option(D88_HARDEN "Build with the hardening flags of Debian's packages" ON)
if(NOT D88_HARDEN OR WIN32 OR D88_SANITIZE OR D88_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# Every library is linked into the programs, none is shared: -fPIE
# throughout, not the -fPIC CMake would give the libraries, which keeps
# calls between their functions from being inlined. Control-flow
# protection is -fcf-protection on x86 and -mbranch-protection on 64-bit
# ARM; a compiler may take the other one with a mere warning, so a flag
# the compiler warns about counts as not taken.
set(flags -fPIE -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  list(APPEND flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND flags -mbranch-protection=standard)
endif()
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag IN LISTS flags)
  string(MAKE_C_IDENTIFIER "D88_CXX_HAS${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    add_compile_options(${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

# _FORTIFY_SOURCE works only in an optimised build (the C library warns
# otherwise), and must not be defined twice: some compilers (Ubuntu's GCC)
# and C libraries (macOS) define it themselves, and flags given to this
# build may define it already.
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles("#include <cstring>
#ifdef _FORTIFY_SOURCE
#error defined already
#endif
int main() { return 0; }" D88_FORTIFY_UNDEFINED)
unset(CMAKE_REQUIRED_FLAGS)
if(D88_FORTIFY_UNDEFINED)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()

set(CMAKE_REQUIRED_FLAGS -Werror)
check_linker_flag(CXX -pie D88_LINKER_HAS_PIE)
check_linker_flag(CXX "LINKER:-z,relro,-z,now" D88_LINKER_HAS_BINDNOW)
unset(CMAKE_REQUIRED_FLAGS)
if(D88_CXX_HAS_fPIE AND D88_LINKER_HAS_PIE)
  add_link_options(-pie)
endif()
if(D88_LINKER_HAS_BINDNOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
