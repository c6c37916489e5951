# The unpacker: its lines, files, logs and failures, run as the installer
# runs it.
quarrion_add_tcl_test(tcl.unpack-protocol ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
# Every kind of entry (links, directories, modes, times, names) through
# the builder, the unpacker and the uninstaller's removal.
quarrion_add_tcl_test(tcl.unpack-entries ${CMAKE_CURRENT_LIST_DIR}/unpack_entries.test)
