quarrion_add_gtest(archivefs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/archivefs_test.cpp
  LIBS archivefs_core)
target_include_directories(archivefs_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
