# Flags of the checking builds (see ZELVANO_SANITIZER). They apply to every target of the tree, so the
# host tests exercise exactly the objects the fuzz targets link.

# Precompiled headers for the targets with many sources: with sanitizer instrumentation, parsing and
# instantiating nlohmann/json (and GoogleTest) again for each file is most of the build's time.
function(zelvano_checked_pch target)
  if(ZELVANO_SANITIZER)
    target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <string> <vector> <map> <memory> <functional>
                              ${ARGN})
  endif()
endfunction()

if(NOT ZELVANO_SANITIZER)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELVANO_SANITIZER needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()

if(ZELVANO_SANITIZER STREQUAL "address")
  # Any report stops the program with a failure: a finding is never only a line in a log.
  set(ZELVANO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
  # Coverage for libFuzzer in every object, so the fuzz targets reuse the objects the tests were built from.
  set(ZELVANO_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
elseif(ZELVANO_SANITIZER STREQUAL "thread")
  set(ZELVANO_SANITIZE_FLAGS -fsanitize=thread)
  set(ZELVANO_COVERAGE_FLAGS)
else()
  message(FATAL_ERROR "ZELVANO_SANITIZER is '${ZELVANO_SANITIZER}': use address or thread")
endif()

# Line tables are enough for the reports' stack traces, and much cheaper to build than full debug data.
add_compile_options(${ZELVANO_SANITIZE_FLAGS} ${ZELVANO_COVERAGE_FLAGS} -fno-omit-frame-pointer -gline-tables-only -O1)
# The test programs are the slowest to compile (GoogleTest, nlohmann) and spend their time waiting:
# they are built without optimisation (tests/host adds it), the code under test with it.
set(ZELVANO_SANITIZE_TEST_FLAGS -O0)
add_link_options(${ZELVANO_SANITIZE_FLAGS})
