quarrion_add_tcl_test(tcl.quarrion-library ${CMAKE_CURRENT_LIST_DIR}/quarrion_library.test)
