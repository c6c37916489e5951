quarrion_add_tcl_test(tcl.wraptool ${CMAKE_CURRENT_LIST_DIR}/wraptool.test)
