# style.tcl --
#
#	The style test: clang-format --dry-run -Werror over the C++ sources
#	(laid out as .clang-format says), then the whitespace rules of
#	.editorconfig over every file (whitespace.tcl).  Prints each
#	difference and exits 1 when there is one.
#
#	quarrionsh style.tcl		(QUARRION_SOURCE_DIR names the tree)

source [file join [file dirname [info script]] whitespace.tcl]

set root [file normalize $env(QUARRION_SOURCE_DIR)]
set files [::style::Files $root]
set failed 0

set sources {}
foreach path $files {
    if {[::style::KindOf $path ""] eq "cpp" && ![string match *.in $path]} {
	lappend sources [file join $root $path]
    }
}
if {[auto_execok clang-format] eq ""} {
    puts "style: clang-format is not installed (packaging/install-deps.sh test)"
    set failed 1
} elseif {[catch {exec clang-format --style=file --dry-run -Werror {*}$sources 2>@1} out]} {
    puts [regsub {\n?child process exited abnormally$} $out {}]
    set failed 1
}

foreach path $files {
    foreach problem [::style::CheckFile $root $path] {
	puts $problem
	set failed 1
    }
}

puts "style: [llength $sources] C++ files for clang-format, [llength $files] files for whitespace:\
	[expr {$failed ? "differences above" : "no differences"}]"
exit $failed
