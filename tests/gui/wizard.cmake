# The wizard under Xvfb: the framework, the pages, and the demo installer
# walked end to end in testing mode.
quarrion_add_gui_test(gui.wizard-framework
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/wizard_framework.test)
quarrion_add_gui_test(gui.wizard-pages
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/wizard_pages.test)
quarrion_add_gui_test(gui.installer-walk WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/installer_walk.sh)
quarrion_add_gui_test(gui.wizard-languages
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/wizard_languages.test)
quarrion_add_gui_test(gui.wizard-keyboard
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/wizard_keyboard.test)
quarrion_add_gui_test(gui.wizard-hidpi DPI 192
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/wizard_hidpi.test)
