# The installer's script tests: the library, the generator and the demo
# product's configuration.
quarrion_add_tcl_test(tcl.installer-library ${CMAKE_CURRENT_LIST_DIR}/installer_library.test)
quarrion_add_tcl_test(tcl.installer-generator ${CMAKE_CURRENT_LIST_DIR}/installer_generator.test)
quarrion_add_tcl_test(tcl.installer-engine ${CMAKE_CURRENT_LIST_DIR}/installer_engine.test)
# The manifest of the installer programs and what the build makes of it.
quarrion_add_tcl_test(tcl.installer-manifest ${CMAKE_CURRENT_LIST_DIR}/installer_manifest.test)
# The message catalogs and the languages of the programs.
quarrion_add_tcl_test(tcl.installer-catalogs ${CMAKE_CURRENT_LIST_DIR}/installer_catalogs.test)
# The installer and its uninstaller from the command line, without a display.
quarrion_add_tcl_test(tcl.installer-commandline ${CMAKE_CURRENT_LIST_DIR}/installer_commandline.test)
