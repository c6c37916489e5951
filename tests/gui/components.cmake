# The install components under Xvfb: the completion page's desktop option,
# and a full installation with components that its uninstaller removes.
quarrion_add_gui_test(gui.components-completion
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/components_completion.test)
quarrion_add_gui_test(gui.components-install WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/components_install.sh)
