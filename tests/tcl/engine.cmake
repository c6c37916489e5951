# The install engine's copy: the settings file, the unpacker's lines, its
# failures and its stop, and InstallFiles end to end.
quarrion_add_tcl_test(tcl.engine-copy ${CMAKE_CURRENT_LIST_DIR}/engine_copy.test)
