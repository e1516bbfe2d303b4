# ORVO_FUZZ: libFuzzer's coverage on top of a clang sanitizer build
# (-DORVO_SANITIZERS=address,undefined), which then makes the fuzzers of
# Tests/Fuzz and runs their short pass as tests beside the unit tests
# (scripts/test-sanitizers builds it so, in build-asan).

option(ORVO_FUZZ "Build and test the libFuzzer targets (clang, with ORVO_SANITIZERS)" OFF)

if(ORVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT ORVO_SANITIZERS)
        message(FATAL_ERROR "ORVO_FUZZ needs clang and ORVO_SANITIZERS (for example address,undefined)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
