# The installer builder: its command line and the file it writes.
quarrion_add_tcl_test(tcl.mkinstaller-builder ${CMAKE_CURRENT_LIST_DIR}/mkinstaller_builder.test)
# What the builder packs of a tree: links, directories, modes and times.
quarrion_add_tcl_test(tcl.mkinstaller-tree ${CMAKE_CURRENT_LIST_DIR}/mkinstaller_tree.test)
