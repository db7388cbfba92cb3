include(GoogleTest)
find_package(GTest REQUIRED)

add_custom_target(sanitize_tests)

# jovra_add_test(NAME SOURCES src... [LIBS target...] [LABELS label...]
#                [SANITIZE address|thread|undefined ...] [TIMEOUT seconds])
# Builds one GoogleTest program and registers each of its tests with CTest.
# In a sanitizer build only the programs that list that sanitizer exist; the
# target sanitize_tests builds all of them.
function(jovra_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE" ${ARGN})
  if(JOVRA_SANITIZE AND NOT JOVRA_SANITIZE IN_LIST ARG_SANITIZE)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    JOVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    JOVRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  add_dependencies(sanitize_tests ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
