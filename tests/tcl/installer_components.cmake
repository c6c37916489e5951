quarrion_add_tcl_test(tcl.installer-components ${CMAKE_CURRENT_LIST_DIR}/installer_components.test)
