# ORVO_FUZZ: a separate clang build of the product with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer coverage, for Tests/Fuzz only.
# With ORVO_FUZZ_TEST (scripts/test switches it on) the normal build makes one
# in build/fuzz and runs a short fuzz pass as a test (see Tests/Fuzz).

option(ORVO_FUZZ "Instrumented clang build for the libFuzzer targets" OFF)
option(ORVO_FUZZ_TEST "Build the state fuzzer with clang in build/fuzz and run it as a test" OFF)

if(ORVO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
endif()
