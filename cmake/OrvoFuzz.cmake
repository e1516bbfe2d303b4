# ORVO_FUZZ: a separate clang build of the product with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer coverage, for Tests/Fuzz only.
# The normal build makes one in build/fuzz (see Tests/Fuzz).

option(ORVO_FUZZ "Instrumented clang build for the libFuzzer targets" OFF)

if(ORVO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
endif()
