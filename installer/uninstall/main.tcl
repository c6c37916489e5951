# main.tcl --
#
#	Starts the uninstaller; assembled last into uninstall.tcl.

::uninstall::main
