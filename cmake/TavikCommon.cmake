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
target_compile_options(tavik_settings INTERFACE -Wall -Wextra -pedantic)
target_compile_definitions(tavik_settings INTERFACE
  QT_NO_KEYWORDS
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_NO_FOREACH
  $<$<BOOL:${TAVIK_DEVELOPER_OVERRIDES}>:TAVIK_DEVELOPER_OVERRIDES=1>)

if(TAVIK_SANITIZE)
  target_compile_options(tavik_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Every test program carries the application with its sanitizer data; packed relocations and
  # compressed debug sections keep such a build at about half the disk it would take.
  target_link_options(tavik_settings INTERFACE -fsanitize=address,undefined -gz -Wl,-z,pack-relative-relocs)
endif()

if(TAVIK_TSAN)
  if(TAVIK_SANITIZE)
    message(FATAL_ERROR "TAVIK_TSAN and TAVIK_SANITIZE cannot be combined")
  endif()
  target_compile_options(tavik_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavik_settings INTERFACE -fsanitize=thread)
endif()

set(CMAKE_AUTOMOC ON)
