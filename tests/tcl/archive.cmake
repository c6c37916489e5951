# Script tests of the archive editor and zip::zip; they run once the runtime
# (and with it build/bin/quarrionsh) is part of the build.
if(EXISTS ${CMAKE_SOURCE_DIR}/runtime/CMakeLists.txt)
  quarrion_add_tcl_test(archive_editor ${CMAKE_CURRENT_LIST_DIR}/archive_editor.test
                        LABELS archive)
  quarrion_add_tcl_test(zip_batch ${CMAKE_CURRENT_LIST_DIR}/zip_batch.test LABELS archive)
endif()
