# The install components: desktop links, menu entries and launchers, the
# built tools and wrapped applications, and the builder's options.
quarrion_add_tcl_test(tcl.components-desktop ${CMAKE_CURRENT_LIST_DIR}/components_desktop.test)
quarrion_add_tcl_test(tcl.components-freedesktop ${CMAKE_CURRENT_LIST_DIR}/components_freedesktop.test)
quarrion_add_tcl_test(tcl.components-build ${CMAKE_CURRENT_LIST_DIR}/components_build.test)
quarrion_add_tcl_test(tcl.components-config ${CMAKE_CURRENT_LIST_DIR}/components_config.test)
