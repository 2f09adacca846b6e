# halvora_add_test(<name> SOURCES ... [LIBS ...] [GL] [THREADED] [ENV VAR=VALUE ...]
#                  [LABELS ...])
#
# Builds one GoogleTest program and registers its cases with ctest.
#  GL        the cases need an X server: they run against the build's Xvfb,
#            started by the "xvfb" fixture on a free display that the
#            program learns before its tests run (tests/support/fixture_display.cpp).
#  THREADED  the cases exercise two threads at once; CI runs them again in a
#            ThreadSanitizer build (ctest -L threaded).
#  ENV       extra environment entries for every case.
#  LABELS    extra ctest labels for every case.
set(_halvora_xvfb_pidfile "${CMAKE_BINARY_DIR}/xvfb.pid")
set(_halvora_xvfb_displayfile "${CMAKE_BINARY_DIR}/xvfb.display")
add_test(NAME xvfb.start
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture.sh start ${_halvora_xvfb_pidfile} ${_halvora_xvfb_displayfile})
add_test(NAME xvfb.stop
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture.sh stop ${_halvora_xvfb_pidfile} ${_halvora_xvfb_displayfile})
set_tests_properties(xvfb.start PROPERTIES FIXTURES_SETUP xvfb LABELS "gl;threaded")
set_tests_properties(xvfb.stop PROPERTIES FIXTURES_CLEANUP xvfb LABELS "gl;threaded")

function(halvora_add_test name)
  cmake_parse_arguments(T "GL;THREADED" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(T_GL)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/fixture_display.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvora_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  set(labels "unit" ${T_LABELS})
  set(env ${T_ENV})
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  if(T_GL)
    list(APPEND labels gl)
    list(APPEND env "HALVORA_DISPLAY_FILE=${_halvora_xvfb_displayfile}")
  endif()
  list(APPEND env "HALVORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(fixture "")
  if(T_GL)
    set(fixture "FIXTURES_REQUIRED xvfb")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
  # Lists (labels, several environment entries) do not survive the trip
  # through gtest_discover_tests' PROPERTIES; set them once the cases are
  # known, from a file ctest includes after the discovered tests.
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake")
  file(WRITE "${props_file}" "
foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES
    LABELS [==[${labels}]==]
    ENVIRONMENT [==[${env}]==]
    ${fixture})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()

# halvora_lock_x_input(<test program>): the program's cases take the lock
# "x_input" (pointer and keyboard focus of the test X server).
function(halvora_lock_x_input name)
  set(lock_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_x_input.cmake")
  file(WRITE "${lock_file}" "
foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_LOCK x_input)
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_file}")
endfunction()
