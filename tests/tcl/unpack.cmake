# The unpacker: its lines, files, logs and failures, run as the installer
# runs it.
quarrion_add_tcl_test(tcl.unpack-protocol ${CMAKE_CURRENT_LIST_DIR}/unpack_protocol.test)
