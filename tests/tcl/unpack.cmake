# The unpacker: its lines, files, logs and failures, run as the installer
# runs it.
quarrion_add_tcl_test(tcl.unpack-protocol ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
# The same, with the extraction of the archive file system instead of the
# chunked copy through channels.
quarrion_add_tcl_test(tcl.unpack-protocol-native-copy ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
set_tests_properties(tcl.unpack-protocol-native-copy PROPERTIES ENVIRONMENT QUARRION_NATIVE_COPY=1)
# Every kind of entry (links, directories, modes, times, names) through
# the builder, the unpacker and the uninstaller's removal.
quarrion_add_tcl_test(tcl.unpack-entries ${CMAKE_CURRENT_LIST_DIR}/unpack_entries.test)
