# Script tests of the zlib command; they run once the runtime (and with it
# build/bin/quarrionsh) is part of the build.
if(EXISTS ${CMAKE_SOURCE_DIR}/runtime/CMakeLists.txt)
  quarrion_add_tcl_test(zlib ${CMAKE_CURRENT_LIST_DIR}/zlib.test LABELS archive)
endif()
