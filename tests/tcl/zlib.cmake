quarrion_add_tcl_test(tcl.zlib ${CMAKE_CURRENT_LIST_DIR}/zlib.test)
