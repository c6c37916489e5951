# tk_send.tcl --
#	quarrionsh tk_send.tcl WINDOW SCRIPT
#	Evaluates SCRIPT in the running Tk application of this display that
#	has the window WINDOW, and prints the result (status 1 when there is
#	no such application or the script fails).  The end-to-end tests use
#	it to read what a window shows.
wm withdraw .
lassign $argv window script
foreach app [winfo interps] {
    if {$app ne [tk appname] &&
	    ![catch {send $app [list winfo exists $window]} exists] && $exists} {
	if {[catch {send $app $script} result]} {
	    puts stderr $result
	    exit 1
	}
	puts $result
	exit 0
    }
}
puts stderr "no application has the window $window among: [winfo interps]"
exit 1
