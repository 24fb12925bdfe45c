# Helpers that keep every package's CMakeLists.txt to a line or two.

# Designated initializers may leave members at their defaults; that is their point.
if(MSVC)
  set(QUELTA_WARNINGS /W4 /permissive- /utf-8)
else()
  set(QUELTA_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endif()

option(QUELTA_STRICT "Fail the configure step when a package is left out for a missing dependency" ON)

# Sets <out> to TRUE when every quelta:: target among the arguments exists. A package whose
# dependencies are not in the tree yet is left out (with a note) instead of failing the build.
function(quelta_deps_present out who)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^quelta::" AND NOT TARGET ${dep})
      message(STATUS "${who}: left out, ${dep} is not in the tree")
      set_property(GLOBAL APPEND PROPERTY QUELTA_LEFT_OUT "${who} (needs ${dep})")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# quelta_library(<package> [DEPS <targets>...]): a static library from src/<package>/*.cpp,
# named quelta_<package>, with the alias quelta::<package>.
function(quelta_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  quelta_deps_present(present quelta_${name} ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  if(NOT present)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${QUELTA_SOURCE_ROOT}/src/${name}/*.cpp)
  # Only this system's implementation folder.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/src/[a-z0-9_]+/linux/")
  else()
    list(FILTER sources EXCLUDE REGEX "/src/[a-z0-9_]+/win32/")
  endif()
  add_library(quelta_${name} STATIC ${sources})
  add_library(quelta::${name} ALIAS quelta_${name})
  target_include_directories(quelta_${name} PUBLIC ${QUELTA_SOURCE_ROOT}/src)
  target_compile_options(quelta_${name} PRIVATE ${QUELTA_WARNINGS})
  target_link_libraries(quelta_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quelta_test(<package> [DEPS <targets>...] [EXCLUDE <files>...] [SHARDS <n>]): one GoogleTest
# program from tests/<package>/*.cpp, leaving out the files EXCLUDE names (built elsewhere).
function(quelta_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;EXCLUDE" ${ARGN})
  quelta_deps_present(present test_${name} ${ARG_DEPS})
  if(NOT present)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/tests/${name}/${excluded})
  endforeach()
  add_executable(test_${name} ${sources})
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(test_${name} PRIVATE ${QUELTA_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(NOT ARG_SHARDS)
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "QUELTA_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    return()
  endif()
  # A suite that mostly waits on the programs it drives runs as several processes side by side,
  # each a share of its tests (GoogleTest's own sharding): ${name}-1 ... ${name}-N. They are the
  # long ones, so they start first.
  foreach(shard RANGE 1 ${ARG_SHARDS})
    math(EXPR index "${shard} - 1")
    add_test(NAME ${name}-${shard} COMMAND test_${name})
    set_tests_properties(${name}-${shard} PROPERTIES TIMEOUT 600 COST 100 ENVIRONMENT
      "QUELTA_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# quelta_program(<name> [DEPS <targets>...]): an executable in build/bin from the caller's *.cpp.
function(quelta_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  quelta_deps_present(present ${name} ${ARG_DEPS})
  if(NOT present)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${QUELTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
