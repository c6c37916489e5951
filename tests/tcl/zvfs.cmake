quarrion_add_tcl_test(tcl.zvfs ${CMAKE_CURRENT_LIST_DIR}/zvfs.test)
quarrion_add_tcl_test(tcl.zvfs-extract ${CMAKE_CURRENT_LIST_DIR}/extract.test)
quarrion_add_tcl_test(tcl.zvfs-damage ${CMAKE_CURRENT_LIST_DIR}/zvfs_damage.test)
quarrion_add_tcl_test(tcl.zvfs-mounts ${CMAKE_CURRENT_LIST_DIR}/zvfs_mounts.test)
