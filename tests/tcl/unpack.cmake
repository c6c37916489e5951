# The unpacker: its lines, files, logs and failures, run as the installer
# runs it (the native copy, its default).
quarrion_add_tcl_test(tcl.unpack-protocol ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
# The same, with the chunked copy through channels instead of the native
# copy of the archive file system.
quarrion_add_tcl_test(tcl.unpack-protocol-script-copy ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
set_tests_properties(tcl.unpack-protocol-script-copy PROPERTIES ENVIRONMENT QUARRION_NATIVE_COPY=0)
# Every kind of entry (links, directories, modes, times, names) through
# the builder, the unpacker and the uninstaller's removal.
quarrion_add_tcl_test(tcl.unpack-entries ${CMAKE_CURRENT_LIST_DIR}/unpack_entries.test)
quarrion_add_tcl_test(tcl.unpack-entries-script-copy ${CMAKE_CURRENT_LIST_DIR}/unpack_entries.test)
set_tests_properties(tcl.unpack-entries-script-copy PROPERTIES ENVIRONMENT QUARRION_NATIVE_COPY=0)
