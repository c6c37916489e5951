# Products of 150,000 files and of 6 GiB through zip::zip, the builder and
# the unpacker.  They take minutes: label scale, outside ./test.sh's run
# (.ci/run runs them).
quarrion_add_tcl_test(tcl.scale-files ${CMAKE_CURRENT_LIST_DIR}/scale_files.test
  LABELS scale TIMEOUT 3600)
quarrion_add_tcl_test(tcl.scale-big ${CMAKE_CURRENT_LIST_DIR}/scale_big.test
  LABELS scale TIMEOUT 3600)
