# The install components under Xvfb: the completion page's desktop option.
quarrion_add_gui_test(gui.components-completion
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/components_completion.test)
