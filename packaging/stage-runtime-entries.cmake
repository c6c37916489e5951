# Stages the runtime entries of every program's archive and writes the
# manifest that quarrion-pack turns into blank.zip.
#   cmake -DTCL_SRC=... -DTK_SRC=... -DSOURCE_DIR=... -DSTAGE=... -DMANIFEST=... -P this
#
# The tcl/ and tk/ trees take from Debian's script libraries only what the
# runtime, Tk's dialogs and the packages http, msgcat, opt and tcltest need.
# The modules use the upstream layout tcl8/<version>/ inside tcl/.

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
set(lines "")

macro(add_dir name)
  string(APPEND lines "${name}\n")
endmacro()
# Entries every start reads are stored, not deflated, so that reading them
# costs no inflating: the cp1252 table and the command library.  (init.tcl
# stays deflated: it would add 18 KB to every program for a gain below the
# noise of a start.)
set(stored_entries tcl/encoding/cp1252.enc quarrionCmds.tcl)
macro(add_file name source)
  list(FIND stored_entries "${name}" stored_at)
  if(stored_at GREATER -1)
    string(APPEND lines "${name}\t${source}\tstored\n")
  else()
    string(APPEND lines "${name}\t${source}\n")
  endif()
endmacro()
# add_folder(NAME SOURCE PATTERN): the folder NAME/ and, sorted, the files of
# SOURCE that match PATTERN.
macro(add_folder name source pattern)
  add_dir("${name}/")
  file(GLOB files RELATIVE ${source} ${source}/${pattern})
  list(SORT files)
  foreach(f ${files})
    add_file("${name}/${f}" "${source}/${f}")
  endforeach()
endmacro()

# tcl/ -----------------------------------------------------------------------
add_dir("tcl/")
foreach(f auto.tcl clock.tcl history.tcl package.tcl parray.tcl safe.tcl tclIndex word.tcl)
  add_file("tcl/${f}" "${TCL_SRC}/${f}")
endforeach()

# The Tcl modules the library carries: files name-version.tm of the
# distribution, each placed under tcl8/<target>.
set(module_dirs "platform-*.tm=8.4" "platform/shell-*.tm=8.4/platform" "msgcat-*.tm=8.5"
                "http-*.tm=8.6" "tcltest-*.tm=8.6")

# init.tcl: the package directories first, the archive's modules last.  The
# modules are registered from a list written here: name, version and path
# under tcl8/, as the module search would find them (tcl-init-modules.tcl).
file(READ ${TCL_SRC}/init.tcl init)
file(READ ${SOURCE_DIR}/packaging/tcl-init-prelude.tcl prelude)
file(READ ${SOURCE_DIR}/packaging/tcl-init-modules.tcl modules)
set(module_list "")
foreach(module ${module_dirs})
  string(REPLACE "=" ";" module "${module}")
  list(GET module 0 pattern)
  list(GET module 1 target)
  file(GLOB found ${TCL_SRC}/tcl8/${pattern})
  foreach(f ${found})
    get_filename_component(tail ${f} NAME)
    if(NOT tail MATCHES "^([A-Za-z_][A-Za-z0-9_]*)-([0-9][0-9.ab]*)\\.tm$")
      message(FATAL_ERROR "module ${f}: not name-version.tm")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    # A module in a folder below the version folder is named after it too.
    string(FIND "${target}" "/" slash)
    if(slash GREATER -1)
      math(EXPR slash "${slash} + 1")
      string(SUBSTRING "${target}" ${slash} -1 namespace)
      string(REPLACE "/" "::" namespace "${namespace}")
      set(name "${namespace}::${name}")
    endif()
    string(APPEND module_list "\t${name} ${version} ${target}/${tail}\n")
  endforeach()
endforeach()
string(REPLACE "@MODULES@" "${module_list}" modules "${modules}")
file(WRITE ${STAGE}/init.tcl "${prelude}${init}${modules}")
add_file("tcl/init.tcl" "${STAGE}/init.tcl")

# tm.tcl with the modules of this library instead of the distribution's.
file(READ ${TCL_SRC}/tm.tcl tm)
string(REGEX REPLACE "variable paths {[^}]*}" "variable paths {}" tm "${tm}")
string(REGEX REPLACE "\nif {!\\[interp issafe\\]} { ::tcl::tm::roots {[^}]*} }"
       "\nif {![interp issafe]} { ::tcl::tm::roots [list $::tcl_library] }" tm "${tm}")
if(NOT tm MATCHES "roots \\[list")
  message(FATAL_ERROR "tm.tcl: the distribution's module roots were not found")
endif()
file(WRITE ${STAGE}/tm.tcl "${tm}")
add_file("tcl/tm.tcl" "${STAGE}/tm.tcl")

foreach(dir encoding msgs)
  add_folder("tcl/${dir}" ${TCL_SRC}/${dir} *)
endforeach()
foreach(dir http1.0 opt0.4)
  add_folder("tcl/${dir}" ${TCL_SRC}/${dir} *.tcl)
endforeach()

add_dir("tcl/tcl8/")
add_dir("tcl/tcl8/8.4/")
add_dir("tcl/tcl8/8.4/platform/")
add_dir("tcl/tcl8/8.5/")
add_dir("tcl/tcl8/8.6/")
foreach(module ${module_dirs})
  string(REPLACE "=" ";" module "${module}")
  list(GET module 0 pattern)
  list(GET module 1 target)
  file(GLOB found ${TCL_SRC}/tcl8/${pattern})
  if(NOT found)
    message(FATAL_ERROR "module ${pattern} not found under ${TCL_SRC}/tcl8")
  endif()
  foreach(f ${found})
    get_filename_component(tail ${f} NAME)
    add_file("tcl/tcl8/${target}/${tail}" "${f}")
  endforeach()
endforeach()

# tk/ ------------------------------------------------------------------------
add_dir("tk/")
file(GLOB files RELATIVE ${TK_SRC} ${TK_SRC}/*.tcl)
list(APPEND files tclIndex)
list(SORT files)
foreach(f ${files})
  add_file("tk/${f}" "${TK_SRC}/${f}")
endforeach()
foreach(dir msgs ttk)
  add_folder("tk/${dir}" ${TK_SRC}/${dir} *)
endforeach()

# The runtime's own scripts: the command library and the wrapping tool, both
# required parts of every archive.
add_file("quarrionCmds.tcl" "${SOURCE_DIR}/library/quarrionCmds.tcl")
add_file("quarrion.tcl" "${SOURCE_DIR}/wraptool/quarrion.tcl")

file(WRITE ${MANIFEST}.new "${lines}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MANIFEST}.new ${MANIFEST})
