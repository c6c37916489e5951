quarrion_add_tcl_test(tcl.scramble ${CMAKE_CURRENT_LIST_DIR}/scramble.test)
