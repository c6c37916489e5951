quarrion_add_gtest(xlibs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xlibs_test.cpp LIBS xlibs)
