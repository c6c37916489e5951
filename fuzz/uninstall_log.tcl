# uninstall_log.tcl --
#
#	Fuzz target: the uninstaller's reading of its carried install.log and
#	install record (::uninstall::Plan, with ::TARN::NormalPath and
#	::TARN::ParseRecord).  An input whose first byte is 0 is the install
#	directory, the log and the record, separated by NUL bytes (missing
#	parts are empty), read as UTF-8; any other input chooses the pieces of
#	an install directory, a log and a record: tags, paths with "..", ".",
#	"~" and doubled separators, names with blanks, braces, backslashes and
#	characters beyond ASCII, written as list elements or not (Pick).  Plan
#	must never fail, and what it allows to be removed must keep to its
#	rules: paths in lexical normal form; files below the install
#	directory, or outside it only when the record names them; directories
#	that are the install directory, below it or above it, never "/".  Run
#	by tcl_fuzzer.

source [file join $::fuzz_source_dir fuzz installer_lib.tcl]
source [file join $::fuzz_source_dir installer uninstall uninstall.tcl]

set ::tops {/opt/app /opt/app/ / "" relative/app {/opt/a b/app} /opt/../opt/app
    /home/u/~app //opt//app /opt/./app}
set ::parts [list opt app a {b c} . .. ... ~ ~root ~nosuchuser \{ \} \\ \" {$x} {[x]} \
    \u00e9 \u4e2d "" etc passwd home u .bashrc x.desktop applications]

# path --
#	A path chosen from the input.
proc path {} {
    set path [Pick {/ / / "" ~/ ~root/ ./ //}]
    if {[Pick {0 1 1}]} {
	append path [string trimleft [Pick $::tops] /]
    }
    set n [Pick {0 1 2 3 4 5}]
    for {set i 0} {$i < $n} {incr i} {
	append path [Pick {/ / / // /./}] [Pick $::parts]
    }
    return $path
}

# line tag value --
#	A log or record line as the input chooses to write it.
proc line {tag value} {
    switch -exact -- [Pick {list list list raw open extra}] {
	list {return [list $tag $value]}
	raw {return "$tag $value"}
	open {return "$tag \{$value"}
	extra {return [list $tag $value [Pick $::parts]]}
    }
}

# generated --
#	{top log record} chosen from the input.
proc generated {} {
    set top [Pick $::tops]
    set log {}
    set record {}
    while {[More]} {
	set value [path]
	set tag [Pick {:FILE :FILE :DIR :REGISTRY :PRODUCT :UNKNOWN "" Ver}]
	lappend log [line $tag $value]
	if {[Pick {0 0 1}]} {
	    lappend record "[line Ver $value] [Pick {1.0 {2 beta} {} \{}]"
	}
    }
    list $top [join $log [Pick [list \n \n \r\n]]] [join $record \n]
}

# normal path --
#	1 when path is absolute and in lexical normal form.
proc normal {path} {
    expr {[string match /* $path] && [::TARN::NormalPath $path] eq $path &&
	($path eq "/" || ![regexp {//|/\./|/\.\./|/\.$|/\.\.$|/$} $path])}
}

# fuzz data --
#	Every finding is a broken rule, reported with fuzz_fail.
proc fuzz {data} {
    if {[string index $data 0] eq "\0"} {
	lassign [split [encoding convertfrom utf-8 [string range $data 1 end]] \0] top log record
    } else {
	Take $data
	lassign [generated] top log record
    }
    if {[catch {::uninstall::Plan $log $record $top} plan]} {
	fuzz_fail "Plan failed: $plan"
    }
    set top [dict get $plan top]
    if {$top ne "" && (![normal $top] || $top eq "/")} {
	fuzz_fail "install directory not normal: $top"
    }
    set made {}
    foreach {name version} [::TARN::ParseRecord $record] {
	if {[string match /* $name]} {
	    lappend made [::TARN::NormalPath $name]
	}
    }
    foreach {place path} [dict get $plan files] {
	if {![normal $path]} {
	    fuzz_fail "file path not normal: $path"
	}
	set below [expr {$top ne "" && [llength [::TARN::IsBelow $path $top]]}]
	if {$place eq "inside" && !$below} {
	    fuzz_fail "inside file not below $top: $path"
	}
	if {$place eq "outside" && ($below || $path ni $made)} {
	    fuzz_fail "outside file not recorded: $path"
	}
	if {$place ni {inside outside}} {
	    fuzz_fail "unknown place $place"
	}
    }
    foreach dir [dict get $plan dirs] {
	if {![normal $dir] || $dir eq "/" || $top eq "" || !($dir eq $top ||
		[llength [::TARN::IsBelow $dir $top]] || [llength [::TARN::IsBelow $top $dir]])} {
	    fuzz_fail "directory outside the rules: $dir (install directory $top)"
	}
    }
    if {[llength [dict get $plan skipped]] % 2} {
	fuzz_fail "skipped is not a list of pairs"
    }
    # The normal form is a fixed point.
    foreach path [list $top $log] {
	set once [::TARN::NormalPath $path]
	if {[::TARN::NormalPath $once] ne $once} {
	    fuzz_fail "NormalPath is not idempotent on [list $path]"
	}
    }
}
