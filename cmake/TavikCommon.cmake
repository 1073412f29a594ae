# Every target links tavik_settings: one place for language level, warnings, Qt defines and sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

find_program(TAVIK_CCACHE ccache)
if(TAVIK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${TAVIK_CCACHE}")
endif()

option(TAVIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVIK_TSAN "Build with ThreadSanitizer (for the concurrency tests)" OFF)
option(TAVIK_DEVELOPER_OVERRIDES "Honour developer-only environment overrides" OFF)

add_library(tavik_settings INTERFACE)
# Casts that say which conversion they mean, overrides that hide no overload of their base, and
# no deletion through a base without a virtual destructor.
target_compile_options(tavik_settings INTERFACE
  -Wall -Wextra -pedantic -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor)
# The developers' builds (the sanitizer builds the tests run in, and the test command's Release
# build through TAVIK_WERROR) fail on any warning of our code; a user's Release build only warns,
# so that a newer compiler cannot fail an install.
option(TAVIK_WERROR "Fail on any warning of our code, as the sanitizer builds always do" OFF)
if(TAVIK_SANITIZE OR TAVIK_TSAN OR TAVIK_WERROR)
  target_compile_options(tavik_settings INTERFACE -Werror)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A batch includes its sources, so GCC takes their anonymous-namespace types for a header's and
  # warns of every coroutine frame and member that holds one.
  target_compile_options(tavik_settings INTERFACE -Wno-subobject-linkage)
endif()
target_compile_definitions(tavik_settings INTERFACE
  QT_NO_KEYWORDS
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_NO_FOREACH
  $<$<BOOL:${TAVIK_DEVELOPER_OVERRIDES}>:TAVIK_DEVELOPER_OVERRIDES=1>)

# lld links the test programs, each of which carries the application, several times faster than
# the default linker, and on all cores.
# Its version here cannot pack relocations as glibc expects (no GLIBC_ABI_DT_RELR), which only
# saved disk.
find_program(TAVIK_LLD ld.lld)
if(TAVIK_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(tavik_settings INTERFACE -fuse-ld=lld)
  set(TAVIK_PACK_RELOCS "")
else()
  set(TAVIK_PACK_RELOCS -Wl,-z,pack-relative-relocs)
endif()

if(TAVIK_SANITIZE)
  target_compile_options(tavik_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot emit its function-type check (which GCC does not have) for a coroutine's
    # split parts: "Cannot represent a difference across sections".
    target_compile_options(tavik_settings INTERFACE -fno-sanitize=function)
  endif()
  # Line tables are all a sanitizer's stack trace needs; full debug information made every object
  # and every test program several times larger and their compiling and linking slower.
  target_compile_options(tavik_settings INTERFACE $<$<CONFIG:Debug>:-g1>)
  # Every test program carries the application with its sanitizer data; compressed debug sections
  # (and packed relocations where the linker can) keep such a build small on disk.
  target_link_options(tavik_settings INTERFACE -fsanitize=address,undefined -gz ${TAVIK_PACK_RELOCS})
  # A position-independent program starts by relocating its sanitizer data, two million entries
  # in a test program, on each of the thousand starts of a test run; a fixed address has nothing to
  # relocate. Only the sanitizer build, which nobody installs, gives up the random base address.
  target_link_options(tavik_settings INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

if(TAVIK_TSAN)
  if(TAVIK_SANITIZE)
    message(FATAL_ERROR "TAVIK_TSAN and TAVIK_SANITIZE cannot be combined")
  endif()
  target_compile_options(tavik_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavik_settings INTERFACE -fsanitize=thread)
endif()

set(CMAKE_AUTOMOC ON)

# qt_add_qml_module puts Qt's private headers, which its generated type registration reads, on the
# include path as if they were ours; as system headers their warnings stay Qt's.
function(tavik_qt_private_headers_as_system target)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::QmlPrivate,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()
