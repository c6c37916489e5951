# The style test: clang-format over the C++ sources and the whitespace rules
# of .editorconfig over the rest (label style); and the whitespace checker's
# own cases.
add_test(NAME style
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY QUARRION_SOURCE_DIR=${CMAKE_SOURCE_DIR}
          ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/style.tcl
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(style PROPERTIES TIMEOUT 300 LABELS style)
quarrion_add_tcl_test(tcl.style-whitespace ${CMAKE_CURRENT_LIST_DIR}/whitespace.test LABELS style)
