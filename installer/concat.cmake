# cmake -DOUTPUT=file -DINPUTS=a|b|c -P concat.cmake
# Joins the library's scripts, in the order given, into one file.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
file(WRITE ${OUTPUT}.new "# common.tcl -- the installer library, assembled at build time.\n")
foreach(input ${INPUTS})
  get_filename_component(name ${input} NAME)
  file(READ ${input} text)
  file(APPEND ${OUTPUT}.new "\n# ---- lib/${name}\n${text}")
endforeach()
file(RENAME ${OUTPUT}.new ${OUTPUT})
