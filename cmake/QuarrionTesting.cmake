# Helpers that register tests with CTest.  Test fragments live in
# tests/{cpp,tcl,gui}/*.cmake and are included by tests/CMakeLists.txt.

# quarrion_add_gtest(NAME SOURCES src... LIBS lib...)
#   A GoogleTest executable, registered test by test.
include(GoogleTest)
function(quarrion_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QUARRION_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUARRION_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cpp)
endfunction()

# quarrion_add_tcl_test(NAME FILE [DEPENDS target...])
#   A script test run by build/bin/quarrionsh without a display; the script
#   exits non-zero when a case fails.
function(quarrion_add_tcl_test name file)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Sanitized debug code runs several times slower.
  if(SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY
            QUARRION_SOURCE_DIR=${CMAKE_SOURCE_DIR} QUARRION_BINARY_DIR=${CMAKE_BINARY_DIR}
            ${CMAKE_BINARY_DIR}/bin/quarrionsh ${file}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "tcl;${ARG_LABELS}")
endfunction()

# quarrion_add_gui_test(NAME COMMAND cmd... [WM] [DPI n] [TIMEOUT s] [LABELS l...])
#   A command run against its own Xvfb display (and openbox with WM), which is
#   started before and removed after the command; DPI sets the display's
#   resolution (Xvfb's own default otherwise).
function(quarrion_add_gui_test name)
  cmake_parse_arguments(ARG "WM" "TIMEOUT;DPI" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # Sanitized debug code runs several times slower.
  if(SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(wm)
  if(ARG_WM)
    set(wm --wm)
  endif()
  if(ARG_DPI)
    list(APPEND wm --dpi ${ARG_DPI})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env
            QUARRION_SOURCE_DIR=${CMAKE_SOURCE_DIR} QUARRION_BINARY_DIR=${CMAKE_BINARY_DIR}
            ${CMAKE_SOURCE_DIR}/tests/gui/with-xvfb.sh ${wm} -- ${ARG_COMMAND}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "gui;${ARG_LABELS}")
endfunction()
