quarrion_add_gtest(integrity_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/integrity_test.cpp
  LIBS integrity)
target_include_directories(integrity_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
