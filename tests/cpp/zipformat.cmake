quarrion_add_gtest(zipformat_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zipformat_test.cpp
  LIBS zipformat deflate)
target_include_directories(zipformat_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
