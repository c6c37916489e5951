quarrion_add_gtest(deflate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deflate_test.cpp LIBS deflate)
