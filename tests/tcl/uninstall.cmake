# The uninstaller's removal of what install.log lists.
quarrion_add_tcl_test(tcl.uninstall-files ${CMAKE_CURRENT_LIST_DIR}/uninstall_files.test)
