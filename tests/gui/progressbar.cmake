quarrion_add_gui_test(gui.progressbar
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/progressbar.test)
