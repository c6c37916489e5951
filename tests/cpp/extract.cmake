quarrion_add_gtest(extract_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/extract_test.cpp
  LIBS archivefs_core)
target_include_directories(extract_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
