# The installer builder: its command line and the file it writes.
quarrion_add_tcl_test(tcl.mkinstaller-builder ${CMAKE_CURRENT_LIST_DIR}/mkinstaller_builder.test)
