# main.tcl --
#
#	Starts the unpacker; assembled last into unpack.tcl.

::TARN::UnpackMain
