# demo-product.tcl --
#
#	Writes the demo product's tree, Norvale Skyvane 0.6.1: 199 directories
#	(25 of them holding files), 372 files of 27,157,967 bytes in all, 31 of
#	them executables and shared libraries (mode 0755) in the top directory,
#	among them the program NorvaleSkyvane.  The content is made to compress
#	like a real product's (machine code, text, markup, pictures, data), not
#	zeros or noise, and is the same on every run: every choice comes from a
#	fixed-seed generator, and every file gets the same modification time.
#
#	quarrionsh packaging/demo-product.tcl DIR
#	  DIR is replaced by the tree (its parent must exist).

namespace eval demo {
    variable total 27157967
    variable mtime 1700000000
    variable seed 20240611

    # Directories, in the order they are made, with their files: a kind
    # (what the content looks like), a name pattern ("%d" numbers it), how
    # many, and a size range in bytes.
    variable layout {
	. {
	    elf	 NorvaleSkyvane			1 0 0
	    elf	 {skyvane-cli skyvane-render skyvane-convert skyvane-import
		  skyvane-export skyvane-batch skyvane-server skyvane-agent
		  skyvane-diag skyvane-update skyvane-launcher
		  skyvane-thumbnailer skyvane-indexer skyvane-sync
		  skyvane-crashreporter}	1 50000 420000
	    elf	 {libskyvane-core.so.0.6.1 libskyvane-ui.so.0.6.1
		  libskyvane-render.so.0.6.1 libskyvane-io.so.0.6.1
		  libskyvane-net.so.0.6.1 libskyvane-script.so.0.6.1
		  libskyvane-db.so.0.6.1 libskyvane-geo.so.0.6.1
		  libskyvane-media.so.0.6.1 libskyvane-text.so.0.6.1
		  libnorvale-base.so.3 libnorvale-crypto.so.3
		  libnorvale-xml.so.3 libnorvale-json.so.3
		  libnorvale-compress.so.3}	1 80000 800000
	    prose {README LICENSE CHANGES INSTALL}	1 4000 30000
	    conf skyvane.conf			1 2000 4000
	}
	doc {
	    prose {FAQ HACKING THANKS AUTHORS NEWS TODO ROADMAP COPYING.LIB} 1 2000 40000
	}
	doc/html {
	    html chapter%02d.html		46 3000 42000
	}
	doc/html/images {
	    svg	 figure%02d.svg			30 2000 22000
	}
	etc {
	    conf {skyvane.conf.sample logging.conf network.conf render.conf
		  layers.conf}			1 1000 9000
	}
	lib {} lib/skyvane {}
	lib/skyvane/plugins {
	    elf	 {layer-radar.so layer-satellite.so layer-wind.so
		  layer-pressure.so layer-lightning.so layer-clouds.so
		  layer-terrain.so layer-coast.so import-grib.so import-netcdf.so
		  import-metar.so import-csv.so export-png.so export-pdf.so
		  export-kml.so export-geojson.so render-gl.so render-soft.so
		  net-wms.so net-tiles.so}	1 30000 220000
	}
	lib/skyvane/python {
	    code skyvane_%02d.py		30 2000 30000
	}
	manual {
	    prose section%02d.txt		25 4000 60000
	}
	share {} share/applications {
	    desktop {norvale-skyvane.desktop skyvane-cli.desktop
		     skyvane-server.desktop}	1 300 900
	}
	share/icons {} share/icons/hicolor {}
	ICONS {}
	share/locale {}
	LOCALES {}
	share/mime {} share/mime/packages {
	    xml	 norvale-skyvane.xml		1 2000 6000
	}
	share/skyvane {}
	share/skyvane/fonts {
	    font {SkyvaneSans-Regular.ttf SkyvaneSans-Bold.ttf
		  SkyvaneSans-Italic.ttf SkyvaneMono-Regular.ttf
		  SkyvaneSymbols.ttf WeatherGlyphs.ttf} 1 90000 420000
	}
	share/skyvane/palettes {
	    conf palette%02d.pal		12 1500 9000
	}
	share/skyvane/presets {
	    conf preset%02d.ini			25 800 6000
	}
	share/skyvane/samples {
	    data sample%02d.csv			10 20000 260000
	    elf	 sample%02d.svp			5 30000 200000
	}
	share/skyvane/scripts {
	    code script%02d.tcl			30 800 20000
	}
	share/skyvane/templates {
	    html template%02d.html		20 1500 16000
	}
	share/skyvane/textures {
	    image texture%02d.tga		24 20000 160000
	}
    }
    variable iconSizes {16x16 22x22 24x24 32x32 48x48 64x64 96x96 128x128
	256x256 512x512 scalable symbolic}
    variable iconContexts {actions animations apps categories devices emblems
	emotes intl mimetypes places status stock}
    # Sizes whose apps directory holds the product's icons.
    variable iconFiles {16x16 1000 32x32 3500 48x48 7500 256x256 70000}
    variable locales {es de fr it ja nl pl pt ru}
    variable translated {es de fr}
}

# demo::Random --
#	The next number of the fixed-seed generator, 0 .. 2^31-1.
proc demo::Random {} {
    variable seed
    set seed [expr {($seed * 1103515245 + 12345) & 0x7fffffff}]
}

# demo::Between --
proc demo::Between {low high} {
    expr {$low + [Random] % ($high - $low + 1)}
}

# demo::Pools --
#	What the contents are assembled from, made once: machine-code blocks,
#	sentences, lines of code and a run of noise for the pictures.
proc demo::Pools {} {
    variable blocks {}
    variable sentences {}
    variable codeLines {}
    variable noise {}
    variable words
    # Common x86-64 opcode bytes, so blocks look like compiled code.
    set opcodes {0x48 0x89 0x8b 0x83 0xe8 0xc3 0x55 0x5d 0x41 0x0f 0x85 0x84
	0x74 0x75 0xeb 0x31 0xc0 0xff 0x4c 0x8d 0x44 0x24 0x08 0x10 0x00 0x00}
    for {set i 0} {$i < 1500} {incr i} {
	set block ""
	for {set j [Between 6 28]} {$j > 0} {incr j -1} {
	    append block [binary format c [lindex $opcodes [expr {[Random] % [llength $opcodes]}]]]
	}
	lappend blocks [encoding convertfrom iso8859-1 $block]
    }
    set words {sky vane wind layer radar pressure front cloud map render tile
	station forecast model grid time value the a of to and in is for with
	that on by from this each data file option user window view zoom level
	color palette scale legend export import server client request cache
	update current default when not be are can will should may must at as
	temperature humidity rain snow storm satellite image projection coast
	terrain elevation contour vector field animation frame speed direction
	north south east west degree hour minute second day week report alert}
    set n [llength $words]
    for {set i 0} {$i < 700} {incr i} {
	set sentence ""
	for {set j [Between 5 17]} {$j > 0} {incr j -1} {
	    append sentence [lindex $words [expr {[Random] % $n}]] " "
	}
	lappend sentences "[string toupper [string index $sentence 0]][string range $sentence 1 end-1]."
    }
    set templates {
	{    set %1$s [%2$s $%3$s %4$d]}
	{    if {$%1$s > %4$d} { return [%2$s $%3$s] }}
	{    foreach %1$s $%3$s { lappend result [%2$s $%1$s] }}
	{    %1$s = %2$s(%3$s, %4$d)}
	{    if %1$s is None: return %2$s(%3$s)}
	{    for %1$s in %3$s: self.%2$s(%1$s, %4$d)}
	{    # %2$s the %1$s of each %3$s}
	{    return %2$s(%1$s) + %4$d}
    }
    for {set i 0} {$i < 900} {incr i} {
	set t [lindex $templates [expr {[Random] % [llength $templates]}]]
	lappend codeLines [format $t \
		[lindex $words [expr {[Random] % $n}]]_[lindex $words [expr {[Random] % $n}]] \
		[lindex $words [expr {[Random] % $n}]]_[lindex $words [expr {[Random] % $n}]] \
		[lindex $words [expr {[Random] % $n}]] [Between 0 999]]
    }
    for {set i 0} {$i < 24000} {incr i} {
	lappend noise [binary format i [Random]]
    }
    set noise [encoding convertfrom iso8859-1 [join $noise ""]]
}

# demo::Pick --
proc demo::Pick {list} {
    lindex $list [expr {[Random] % [llength $list]}]
}

# demo::Text --
#	At least size bytes of paragraphs, lines or markup made of the pools.
#	Pieces are gathered in a list and joined once: appending to one long
#	value would copy it over and over.
proc demo::Text {kind size name} {
    variable sentences
    variable codeLines
    set parts {}
    set length 0
    # Add --
    #	One piece, counted.
    proc Add {args} {
	upvar 1 parts parts length length
	foreach piece $args {
	    lappend parts $piece
	    incr length [string length $piece]
	}
    }
    switch -exact -- $kind {
	prose {
	    Add "[string toupper $name]\n[string repeat = [string length $name]]\n\n"
	    while {$length < $size} {
		for {set i [Between 2 6]} {$i > 0} {incr i -1} {
		    Add [Pick $sentences] " "
		}
		Add "\n\n"
	    }
	}
	code {
	    while {$length < $size} {
		Add "\nproc [lindex [split [Pick $codeLines] { $[(]}] 5] {args} \{\n"
		for {set i [Between 3 14]} {$i > 0} {incr i -1} {
		    Add [Pick $codeLines] \n
		}
		Add "\}\n"
	    }
	}
	html {
	    Add "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>$name</title>\n<link rel=\"stylesheet\" href=\"skyvane.css\"></head>\n<body>\n"
	    while {$length < $size} {
		Add "<h2>[Pick $sentences]</h2>\n"
		for {set i [Between 1 4]} {$i > 0} {incr i -1} {
		    Add "<p>[Pick $sentences] [Pick $sentences]</p>\n"
		}
		Add "<ul><li>[Pick $sentences]</li><li>[Pick $sentences]</li></ul>\n"
	    }
	}
	svg {
	    Add "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"480\" height=\"320\">\n"
	    while {$length < $size} {
		Add [format "<path d=\"M%d %d L%d %d Q%d %d %d %d\" stroke=\"#%06x\" fill=\"none\"/>\n" \
			[Between 0 480] [Between 0 320] [Between 0 480] [Between 0 320] \
			[Between 0 480] [Between 0 320] [Between 0 480] [Between 0 320] \
			[expr {[Random] & 0xffffff}]]
	    }
	}
	conf {
	    while {$length < $size} {
		Add "\n\[[lindex [Pick $codeLines] 0]\]\n"
		for {set i [Between 3 10]} {$i > 0} {incr i -1} {
		    Add [string trim [lindex [split [Pick $codeLines] =] 0]] " = " [Between 0 65535] \n
		}
	    }
	}
	data {
	    Add "time,station,lat,lon,pressure,temperature,wind_dir,wind_speed\n"
	    set t 1577836800
	    while {$length < $size} {
		Add [format "%d,ST%04d,%.4f,%.4f,%.1f,%.1f,%d,%.1f\n" \
			[incr t 600] [Between 1 40] [expr {[Between 0 180000] / 1000.0 - 90}] \
			[expr {[Between 0 360000] / 1000.0 - 180}] [expr {[Between 9600 10400] / 10.0}] \
			[expr {[Between 0 600] / 10.0 - 20}] [Between 0 359] [expr {[Between 0 400] / 10.0}]]
	    }
	}
	desktop {
	    Add "\[Desktop Entry\]\nType=Application\nName=$name\nExec=$name %F\nIcon=norvale-skyvane\nCategories=Science;Geography;\n"
	    while {$length < $size} {
		Add "Comment\[[Pick {es de fr it}]\]=[Pick $sentences]\n"
	    }
	}
	xml {
	    Add "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
	    while {$length < $size} {
		Add "  <mime-type type=\"application/x-skyvane-[Between 1 99]\">\n    <comment>[Pick $sentences]</comment>\n    <glob pattern=\"*.sv[Between 1 99]\"/>\n  </mime-type>\n"
	    }
	}
	xpm {
	    lassign [split $name x] width
	    Add "/* XPM */\nstatic char *icon\[\] = \{\n\"$width $width 16 1\",\n"
	    set chars {. # a b c d e f g h i j k l m n}
	    foreach c $chars {
		Add [format "\"%s c #%06x\",\n" $c [expr {[Random] & 0xffffff}]]
	    }
	    for {set y 0} {$length < $size} {incr y} {
		set row ""
		for {set x 0} {$x < $width} {incr x 8} {
		    append row [string repeat [lindex $chars [expr {($x / 8 + $y / 4 + [Random] % 3) % 16}]] 8]
		}
		Add "\"[string range $row 0 [expr {$width - 1}]]\",\n"
	    }
	}
    }
    join $parts ""
}

# demo::Binary --
#	At least size bytes shaped like a program, a library or a font: a
#	header, code made of the blocks with varying immediates, a table of
#	strings, and zero padding between sections.
proc demo::Binary {kind size name} {
    variable blocks
    variable sentences
    set nblocks [llength $blocks]
    switch -exact -- $kind {
	elf {
	    set head [binary format a4cccc9ssiwww "\x7fELF" 2 1 1 {0 0 0 0 0 0 0 0 0} 3 62 1 0x1040 64 $size]
	}
	font {
	    set head [binary format Iss 0x00010000 [Between 10 20] 256]
	}
    }
    set parts [list $head [string repeat \0 [expr {4096 - [string length $head]}]]]
    set length 4096
    set code [expr {$size * 7 / 10}]
    while {$length < $code} {
	set r [Random]
	set block [lindex $blocks [expr {$r % $nblocks}]]
	lappend parts $block [binary format s [expr {$r >> 13}]]
	incr length [expr {[string length $block] + 2}]
    }
    set pad [Between 0 3000]
    lappend parts [string repeat \0 $pad]
    incr length $pad
    while {$length < $size} {
	set piece "$name\0_ZN7skyvane[Between 1 99][lindex [Pick $sentences] 0]Ev\0[Pick $sentences]\0"
	lappend parts $piece
	incr length [string length $piece]
    }
    join $parts ""
}

# demo::Image --
#	An uncompressed 24-bit TGA: a smooth sky gradient with texture noise.
proc demo::Image {size} {
    variable noise
    set width 256
    set height [expr {($size - 18) / ($width * 3) + 1}]
    set parts [list [binary format cccsscsssscc 0 0 2 0 0 0 0 0 $width $height 24 0]]
    set length 18
    set row ""
    for {set x 0} {$x < $width} {incr x} {
	append row [binary format ccc [expr {200 - $x / 4}] [expr {120 + $x / 3}] [expr {40 + $x / 5}]]
    }
    # Character strings, so ranges are cut by index rather than converted.
    set row [encoding convertfrom iso8859-1 $row]
    set rowLength [string length $row]
    set noiseLength [string length $noise]
    while {$length < $size} {
	set cut [Between 64 [expr {$rowLength - 64}]]
	set from [expr {[Random] % ($noiseLength - $rowLength)}]
	lappend parts [string range $row 0 $cut-1] \
		[string range $noise $from [expr {$from + $rowLength - $cut - 1}]]
	incr length $rowLength
    }
    join $parts ""
}

# demo::Plan --
#	The directories in order, and the files: path, kind, size, mode.
proc demo::Plan {dirsVar filesVar} {
    upvar 1 $dirsVar dirs $filesVar files
    variable layout
    variable iconSizes
    variable iconContexts
    variable iconFiles
    variable locales
    variable translated
    variable total
    set dirs {}
    set files {}
    foreach {dir specs} $layout {
	if {$dir eq "ICONS"} {
	    foreach size $iconSizes {
		lappend dirs share/icons/hicolor/$size
		foreach context $iconContexts {
		    set path share/icons/hicolor/$size/$context
		    lappend dirs $path
		    if {$context ne "apps"} {
			continue
		    }
		    if {[dict exists $iconFiles $size]} {
			set bytes [dict get $iconFiles $size]
			foreach name {norvale-skyvane skyvane-cli skyvane-server
				skyvane-radar skyvane-satellite skyvane-wind} {
			    lappend files $path/$name.xpm xpm:$size [Between $bytes [expr {$bytes * 5 / 4}]] 0644
			}
		    } elseif {$size eq "scalable"} {
			foreach name {norvale-skyvane skyvane-cli skyvane-server
				skyvane-radar skyvane-satellite skyvane-wind} {
			    lappend files $path/$name.svg svg [Between 3000 14000] 0644
			}
		    }
		}
	    }
	    continue
	}
	if {$dir eq "LOCALES"} {
	    foreach locale $locales {
		lappend dirs share/locale/$locale share/locale/$locale/LC_MESSAGES
		if {$locale in $translated} {
		    foreach name {norvale-skyvane skyvane-plugins} {
			lappend files share/locale/$locale/LC_MESSAGES/$name.mo mo [Between 20000 90000] 0644
		    }
		}
	    }
	    continue
	}
	if {$dir ne "."} {
	    lappend dirs $dir
	}
	foreach {kind pattern count low high} $specs {
	    set names $pattern
	    if {[string match *%* $pattern]} {
		set names {}
		for {set i 1} {$i <= $count} {incr i} {
		    lappend names [format $pattern $i]
		}
	    }
	    foreach name $names {
		set path [expr {$dir eq "." ? $name : "$dir/$name"}]
		set mode [expr {$dir eq "." && $kind eq "elf" ? "0755" : "0644"}]
		lappend files $path $kind [Between $low $high] $mode
	    }
	}
    }
    # The program takes whatever the total leaves.
    set sum 0
    foreach {path kind size mode} $files {
	incr sum $size
    }
    set program [lsearch -exact $files NorvaleSkyvane]
    lset files $program+2 [expr {$total - $sum}]
}

# demo::Build --
proc demo::Build {top} {
    variable mtime
    Pools
    Plan dirs files
    file delete -force $top
    file mkdir $top
    foreach dir $dirs {
	file mkdir [file join $top $dir]
    }
    foreach {path kind size mode} $files {
	switch -glob -- $kind {
	    elf - font {
		set data [Binary $kind $size [file tail $path]]
	    }
	    image {
		set data [Image $size]
	    }
	    mo {
		set data [binary format iiiiiii 0x950412de 0 200 28 1628 0 0]
		append data [Text prose $size [file tail $path]]
	    }
	    xpm:* {
		set data [Text xpm $size [string range $kind 4 end]]
	    }
	    default {
		set data [Text $kind $size [file rootname [file tail $path]]]
	    }
	}
	set fd [open [file join $top $path] w]
	fconfigure $fd -translation binary -encoding iso8859-1
	puts -nonewline $fd [string range $data 0 [expr {$size - 1}]]
	close $fd
	file attributes [file join $top $path] -permissions $mode
	file mtime [file join $top $path] $mtime
    }
    foreach dir [lreverse [concat . $dirs]] {
	file mtime [file join $top $dir] $mtime
    }
}

if {[llength $argv] != 1} {
    puts stderr "usage: demo-product.tcl DIR"
    exit 2
}
if {[catch {demo::Build [lindex $argv 0]} message]} {
    puts stderr "demo-product: $message"
    exit 1
}
exit 0
