quarrion_add_tcl_test(tcl.archive-editor ${CMAKE_CURRENT_LIST_DIR}/archive_editor.test)
quarrion_add_tcl_test(tcl.zip-batch ${CMAKE_CURRENT_LIST_DIR}/zip_batch.test)
quarrion_add_tcl_test(tcl.archive-names ${CMAKE_CURRENT_LIST_DIR}/archive_names.test)
quarrion_add_tcl_test(tcl.archive-zip64 ${CMAKE_CURRENT_LIST_DIR}/archive_zip64.test)
