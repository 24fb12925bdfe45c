# The fuzz build: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# Every library is instrumented for coverage (fuzzer-no-link); only the targets under fuzz/
# link the fuzzer's main. Configure a separate build folder for it:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUELTA_FUZZ=ON
option(QUELTA_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(QUELTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUELTA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(QUELTA_SANITIZE OR QUELTA_TSAN)
    message(FATAL_ERROR "QUELTA_FUZZ brings its own sanitizers; leave QUELTA_SANITIZE and QUELTA_TSAN off")
  endif()
  set(QUELTA_FUZZ_SANITIZERS address,undefined)
  add_compile_options(-fsanitize=fuzzer-no-link,${QUELTA_FUZZ_SANITIZERS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -fno-sanitize=pointer-overflow
                      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/fuzz/coverage_ignorelist.txt)
  add_link_options(-fsanitize=${QUELTA_FUZZ_SANITIZERS})
  # The g++ build is the warnings gate; clang's extra warnings must not stop the fuzzing.
  list(APPEND QUELTA_WARNINGS -Wno-error)
endif()
