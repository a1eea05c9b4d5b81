# warpline_module(NAME DEPS <libs...> TEST_DEPS <libs...> SUBDIRS <folders...>)
#
# One static library per module folder: every *.cpp of the folder (and of the listed sub-folders) except
# the tests. The folder's *_test.cpp files form one GoogleTest executable, NAME_tests, whose cases ctest
# lists one by one; they run with POLYGORWICK_SOURCE_DIR set to the source tree.
# *_threads_test.cpp files form NAME_threads_tests, labelled "threads" and built by the aggregate
# target thread_tests, which the ThreadSanitizer run builds and runs on its own. warpline_add_tests' LOCK
# names a resource its cases hold one at a time.
# Headers are included from the repository root: #include "warpline_bridge/words.h".
if(POLYGORWICK_TESTS AND NOT TARGET thread_tests)
  add_custom_target(thread_tests)
endif()

function(warpline_add_tests target)
  cmake_parse_arguments(T "" "LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # One variable only: test discovery would split a list value and scramble the properties after it.
  set(props ENVIRONMENT "POLYGORWICK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_LABEL)
    list(APPEND props LABELS ${T_LABEL})
    add_dependencies(thread_tests ${target})
  endif()
  # Tests that start a shared kind of server (JACK) must not start them all at once.
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

function(warpline_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${M_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(POLYGORWICK_TESTS)
    list(TRANSFORM globs REPLACE "\\*\\.cpp$" "*_test.cpp" OUTPUT_VARIABLE test_globs)
    file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
    set(threads ${tests})
    list(FILTER tests EXCLUDE REGEX "_threads_test\\.cpp$")
    list(FILTER threads INCLUDE REGEX "_threads_test\\.cpp$")
    if(tests)
      warpline_add_tests(${name}_tests SOURCES ${tests} LIBS ${name} ${M_TEST_DEPS})
    endif()
    if(threads)
      warpline_add_tests(${name}_threads_tests SOURCES ${threads} LIBS ${name} ${M_TEST_DEPS} LABEL threads)
    endif()
  endif()
endfunction()
