quarrion_add_tcl_test(tcl.startup ${CMAKE_CURRENT_LIST_DIR}/startup.test)
foreach(name startup zvfs)
  add_test(NAME tcl.${name}-hidden-library
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY
            QUARRION_SOURCE_DIR=${CMAKE_SOURCE_DIR} QUARRION_BINARY_DIR=${CMAKE_BINARY_DIR}
            ${CMAKE_CURRENT_LIST_DIR}/without-host-tcl.sh
            ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/${name}.test)
  set_tests_properties(tcl.${name}-hidden-library PROPERTIES SKIP_RETURN_CODE 77 LABELS tcl)
endforeach()
quarrion_add_tcl_test(tcl.startup-paths ${CMAKE_CURRENT_LIST_DIR}/startup_paths.test)
quarrion_add_tcl_test(tcl.integrity ${CMAKE_CURRENT_LIST_DIR}/integrity.test)
quarrion_add_tcl_test(tcl.startup-xlibs ${CMAKE_CURRENT_LIST_DIR}/startup_xlibs.test)
