quarrion_add_gui_test(gui.runtime-tk
  COMMAND ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/runtime_tk.test)
quarrion_add_gui_test(gui.runtime-tk-hidden-library
  COMMAND ${CMAKE_SOURCE_DIR}/tests/tcl/without-host-tcl.sh
          ${CMAKE_BINARY_DIR}/bin/quarrionsh ${CMAKE_CURRENT_LIST_DIR}/runtime_tk.test)
set_tests_properties(gui.runtime-tk-hidden-library PROPERTIES SKIP_RETURN_CODE 77)
quarrion_add_gui_test(gui.startup-paths WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/startup_paths.sh)
