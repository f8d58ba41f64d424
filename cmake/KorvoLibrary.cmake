# korvo_public_headers(<target> <name> <folder>): the headers of folder become visible as
# "<name>/x.h" to the target and to every target that links it, and to no other. The
# build tree holds one include folder per target with a single link named <name>.
function(korvo_public_headers target name folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# korvo_subsystem(<target> DEPENDS <libs...> [EXCLUDE <files...>]): one static library of
# all sources in the calling folder, so that new files need no edit of the build files.
function(korvo_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    file(GLOB excluded CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    if(excluded)
      list(REMOVE_ITEM sources ${excluded})
    endif()
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC korvo_options ${ARG_DEPENDS})
  target_compile_options(${target} PRIVATE ${KORVO_SOURCE_WARNINGS})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  korvo_public_headers(${target} ${folder} ${CMAKE_CURRENT_SOURCE_DIR})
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
    # Two threads that sleep while they wait, also when ctest runs without the test preset:
    # many test programs at once would otherwise spin on every core.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "OMP_NUM_THREADS=2;OMP_WAIT_POLICY=PASSIVE")
  endforeach()
endfunction()
