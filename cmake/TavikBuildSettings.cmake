# Values a release build is configured with: where tavik downloads its runtime, models and updates,
# which keys seal them, where feedback goes. Empty in the repository; a packager sets them on the
# cmake command line (or, for the feedback credential, in the environment at configure time).
# They reach the code through one generated header, read by tavik::BuildSettings::compiledIn().
set(TAVIK_BUILD_NUMBER "1" CACHE STRING "Build number shown beside the version")
set(TAVIK_DOWNLOAD_HOST "" CACHE STRING "Host of the runtime and model download service")
set(TAVIK_RUNTIME_BOOTSTRAP_SHA256 "" CACHE STRING "SHA-256 (hex) of the bootstrap runtime package")
set(TAVIK_RUNTIME_TEAM_ID "" CACHE STRING "Team identifier of sealed packages (10 of A-Z, 0-9)")
set(TAVIK_SEAL_PUBLIC_KEYS "" CACHE STRING "Base64 raw Ed25519 public keys that verify seals, separated by ;")
set(TAVIK_DOWNLOAD_CA_FILE "" CACHE FILEPATH "Extra CA certificates (PEM) trusted for downloads")
set(TAVIK_UPDATE_HOST "" CACHE STRING "Host of the update service")
set(TAVIK_FEEDBACK_HOST "" CACHE STRING "Host of the feedback service")
if(NOT DEFINED TAVIK_FEEDBACK_USER AND DEFINED ENV{TAVIK_FEEDBACK_USER})
  set(TAVIK_FEEDBACK_USER "$ENV{TAVIK_FEEDBACK_USER}")
endif()
if(NOT DEFINED TAVIK_FEEDBACK_PASSWORD AND DEFINED ENV{TAVIK_FEEDBACK_PASSWORD})
  set(TAVIK_FEEDBACK_PASSWORD "$ENV{TAVIK_FEEDBACK_PASSWORD}")
endif()
set(TAVIK_FEEDBACK_USER "${TAVIK_FEEDBACK_USER}" CACHE STRING "Basic user name of the feedback service")
set(TAVIK_FEEDBACK_PASSWORD "${TAVIK_FEEDBACK_PASSWORD}" CACHE STRING "Basic password of the feedback service")
mark_as_advanced(TAVIK_FEEDBACK_PASSWORD)

if(TAVIK_RUNTIME_TEAM_ID AND NOT TAVIK_RUNTIME_TEAM_ID MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "TAVIK_RUNTIME_TEAM_ID must be 10 characters of A-Z and 0-9")
endif()
if(TAVIK_RUNTIME_BOOTSTRAP_SHA256 AND NOT TAVIK_RUNTIME_BOOTSTRAP_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TAVIK_RUNTIME_BOOTSTRAP_SHA256 must be lower-case hex")
endif()

# C++ string literals: every value escaped for a raw string with a delimiter no value contains.
function(tavik_cxx_literal out value)
  if(value MATCHES "\\)tavik\"")
    message(FATAL_ERROR "a build setting contains the sequence )tavik\"")
  endif()
  set(${out} "R\"tavik(${value})tavik\"" PARENT_SCOPE)
endfunction()
foreach(name VERSION BUILD_NUMBER DOWNLOAD_HOST RUNTIME_BOOTSTRAP_SHA256 RUNTIME_TEAM_ID SEAL_PUBLIC_KEYS
             DOWNLOAD_CA_FILE UPDATE_HOST FEEDBACK_HOST FEEDBACK_USER FEEDBACK_PASSWORD)
  if(name STREQUAL "VERSION")
    tavik_cxx_literal(TAVIK_LITERAL_${name} "${PROJECT_VERSION}")
  else()
    tavik_cxx_literal(TAVIK_LITERAL_${name} "${TAVIK_${name}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/src/core/build/BuildSettingsValues.h.in
               ${PROJECT_BINARY_DIR}/generated/core/build/BuildSettingsValues.h @ONLY)

# What the dictation service must announce in its health answer: the revisions of its two models
# and the digest of the polishing model. They belong to the deployed service and are chosen with
# it; the stand-in service answers with the same values. Checked here so that a typo fails the
# configure step, not every dictation.
set(TAVIK_DICTATION_ASR_REVISION "5e36ac47356cbb5b65b3bc10c4b1564c073f4f71" CACHE STRING
    "Expected revision of the dictation service's speech model (40 lower-case hex)")
set(TAVIK_DICTATION_POLISH_REVISION "e87c8d7597be10a69e1d2a9c907696454aab9abe" CACHE STRING
    "Expected revision of the dictation service's polishing model (40 lower-case hex)")
set(TAVIK_DICTATION_POLISH_SHA256 "0200b990bf6a72140ade2d549020d5567f004c1d94596d36d90f65547cf02c26" CACHE STRING
    "Expected SHA-256 of the dictation service's polishing model (64 lower-case hex)")
foreach(name ASR_REVISION POLISH_REVISION)
  if(NOT TAVIK_DICTATION_${name} MATCHES "^[0-9a-f]+$" OR NOT TAVIK_DICTATION_${name} MATCHES "^........................................$")
    message(FATAL_ERROR "TAVIK_DICTATION_${name} must be 40 lower-case hex characters")
  endif()
endforeach()
string(LENGTH "${TAVIK_DICTATION_POLISH_SHA256}" _tavik_digest_length)
if(NOT TAVIK_DICTATION_POLISH_SHA256 MATCHES "^[0-9a-f]+$" OR NOT _tavik_digest_length EQUAL 64)
  message(FATAL_ERROR "TAVIK_DICTATION_POLISH_SHA256 must be 64 lower-case hex characters")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/core/build/DictationIntegrityValues.h.in
               ${PROJECT_BINARY_DIR}/generated/core/build/DictationIntegrityValues.h @ONLY)
