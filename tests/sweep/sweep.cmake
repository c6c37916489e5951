# The damage sweeps: seeded copies of a program with one byte changed, run
# and classified.  Not part of the default run (test.sh leaves the label
# out); .ci/run runs them with `ctest -L sweep`.
quarrion_add_tcl_test(sweep.wrapped-program ${CMAKE_CURRENT_LIST_DIR}/wrapped_program.tcl
  LABELS sweep TIMEOUT 600)
quarrion_add_tcl_test(sweep.installer ${CMAKE_CURRENT_LIST_DIR}/installer.tcl
  LABELS sweep TIMEOUT 900)
