# korvo_subsystem(<target> DEPENDS <libs...>): one static library of all sources in
# the calling folder, so that new files need no edit of the build files.
function(korvo_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC korvo_options ${ARG_DEPENDS})
endfunction()

# korvo_tests(<subsystem> <libs...>): one test program per *_test.cpp file.
function(korvo_tests subsystem)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(exe test_${subsystem}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARGN} korvo_testsupport GTest::gtest_main)
    if(subsystem STREQUAL "e2e" OR stem MATCHES "cli")
      add_dependencies(${exe} korvo)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "KORVO_BIN=$<TARGET_FILE:korvo>;KORVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
