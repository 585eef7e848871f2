# Helpers shared by all folders.

# suite_add_subdirectories(): adds every direct child folder that has a CMakeLists.txt.
function(suite_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child STREQUAL "tests")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The ctest label of a folder is its top folder (platform, telephony, engine, ...).
function(suite_label_of_current_dir out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

# The home every test runs in: a folder of the build, with the user's folders of settings,
# data, cache and state inside it, so that nothing a test or a program it starts writes there
# (Qt's file-dialog history, a browser's profile and crash reports, a print library's
# certificates) lands in the user's own home.  Every test gets it: suite_add_gtest does so,
# and a test added with add_test takes ENVIRONMENT "${SUITE_TEST_ENVIRONMENT}" (the test
# suite_test_home checks that none goes without).
set(SUITE_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(SUITE_TEST_ENVIRONMENT
  "HOME=${SUITE_TEST_HOME}"
  "XDG_CONFIG_HOME=${SUITE_TEST_HOME}/.config"
  "XDG_DATA_HOME=${SUITE_TEST_HOME}/.local/share"
  "XDG_CACHE_HOME=${SUITE_TEST_HOME}/.cache"
  "XDG_STATE_HOME=${SUITE_TEST_HOME}/.local/state")
if(SUITE_TESTS)
  file(MAKE_DIRECTORY ${SUITE_TEST_HOME})
endif()

# suite_add_gtest(<name> SOURCES ... [LIBS ...] [QT] [ENV VAR=VALUE ...])
# A GoogleTest executable whose tests are discovered when ctest runs (nothing runs at build
# time), labelled with the top folder.  QT tests run on the offscreen platform.
function(suite_add_gtest name)
  if(NOT SUITE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  # Test files share most of their headers (GoogleTest, the code under test): compiled in
  # batches, each header is parsed and each inline function instantiated once per batch.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A fixture in an anonymous namespace is fine in a test file, included or not.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Every test runs in a process of its own: a position-dependent executable starts without
  # half a million relative relocations to apply first.
  target_link_options(${name} PRIVATE -no-pie)
  if(NOT ARG_SOURCES MATCHES "main\\.cpp")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  suite_label_of_current_dir(label)
  set(env "QT_QPA_PLATFORM=offscreen" "SUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${SUITE_TEST_ENVIRONMENT}
          ${ARG_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${name}_TESTS
    PROPERTIES LABELS ${label})
  # The discovered tests' environment, set when ctest reads them: a list given through
  # PROPERTIES would reach them as its first entry only.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${env}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# suite_add_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark executable, part of the target `benchmarks` (never of a plain build).
function(suite_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  add_dependencies(benchmarks ${name})
endfunction()

# suite_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer executable, built only in the fuzz preset (part of the target `fuzzers`).
function(suite_add_fuzzer name)
  if(NOT SUITE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()
