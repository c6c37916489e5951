# Reads installer/manifest.txt, which says for each installer program what it
# is made of (its head describes the lines).  A change to the manifest runs
# the configuration again.
include_guard(DIRECTORY)
set(QUARRION_MANIFEST ${CMAKE_SOURCE_DIR}/installer/manifest.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
  CMAKE_CONFIGURE_DEPENDS ${QUARRION_MANIFEST})

# quarrion_program_files(PROGRAM VARIABLE [KIND...])
#   Sets VARIABLE to the files of PROGRAM in the manifest's order, as
#   absolute paths: all its parts, or those of the kinds given; a file named
#   twice is listed where it first appears.  A "built" part lies in the
#   build tree, a "parts" part stands for all the files of the program it
#   names, every other part lies in the source tree (a folder stands for the
#   message catalogs, *.msg, in it).  An unknown program or
#   a line that does not parse stops the configuration.
function(quarrion_program_files program variable)
  set(kinds ${ARGN})
  file(STRINGS ${QUARRION_MANIFEST} lines)
  set(current "")
  set(found FALSE)
  set(files)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    elseif(line MATCHES "^([^ \t]+)[ \t]*$")
      set(current ${CMAKE_MATCH_1})
      if(current STREQUAL program)
        set(found TRUE)
      endif()
      continue()
    elseif(NOT current STREQUAL "" AND
           line MATCHES "^[ \t]+([a-z]+)[ \t]+([^ \t]+)[ \t]*$")
      set(kind ${CMAKE_MATCH_1})
      set(part ${CMAKE_MATCH_2})
    else()
      message(FATAL_ERROR "${QUARRION_MANIFEST}: not a program or a part: \"${line}\"")
    endif()
    if(NOT current STREQUAL program OR (kinds AND NOT kind IN_LIST kinds))
      continue()
    endif()
    if(kind STREQUAL "built")
      list(APPEND files ${CMAKE_BINARY_DIR}/${part})
    elseif(kind STREQUAL "parts")
      quarrion_program_files(${part} named)
      list(APPEND files ${named})
    elseif(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${part})
      file(GLOB catalogs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${part}/*.msg)
      list(SORT catalogs)
      list(APPEND files ${catalogs})
    else()
      list(APPEND files ${CMAKE_SOURCE_DIR}/${part})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${QUARRION_MANIFEST}: no program \"${program}\"")
  endif()
  list(REMOVE_DUPLICATES files)
  set(${variable} ${files} PARENT_SCOPE)
endfunction()
