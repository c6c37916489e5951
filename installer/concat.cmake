# cmake -DOUTPUT=file -DINPUTS=a|b|c [-DTITLE=text] -P concat.cmake
# Joins scripts, in the order given, into one file: a first comment line
# (TITLE, by default the library's), then each script after a line naming
# its folder and file.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
if(NOT DEFINED TITLE)
  set(TITLE "common.tcl -- the installer library, assembled at build time.")
endif()
file(WRITE ${OUTPUT}.new "# ${TITLE}\n")
foreach(input ${INPUTS})
  get_filename_component(name ${input} NAME)
  get_filename_component(folder ${input} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  file(READ ${input} text)
  file(APPEND ${OUTPUT}.new "\n# ---- ${folder}/${name}\n${text}")
endforeach()
file(RENAME ${OUTPUT}.new ${OUTPUT})
