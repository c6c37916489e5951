# messages.tcl --
#
#	The texts the installer, the unpacker and the uninstaller show come
#	from message catalogs (installer/msgs/, one file a language, joined
#	after this file): Msg looks a text up by its key in the language
#	SetLanguage chose and fills in its arguments, Label splits a button's
#	text at its "&".  Reason turns a failed operation's error into the
#	words that follow "because" in those texts, never naming an internal
#	channel or procedure.

package require msgcat

namespace eval ::TARN {
    # The language until SetLanguage chooses one: the installer's default.
    ::msgcat::mclocale es
}

# ::TARN::SetLanguage --
#
#	Chooses the language of every text from now on, and of the toolkit's
#	own dialogs (the folder chooser, message boxes) too, whatever the
#	environment says: their catalogs are loaded again for it.
#
# Arguments:
#	locale	a catalog's name ("es", "en", "es_classic"); a language
#		without a catalog falls back, as msgcat does, to its base
#		language ("en_gb" to "en").
# Results:
#	None.

proc ::TARN::SetLanguage {locale} {
    ::msgcat::mclocale $locale
    if {[info exists ::tk_library] &&
	    [file isdirectory [file join $::tk_library msgs]]} {
	namespace eval ::tk [list ::msgcat::mcload \
		[file join $::tk_library msgs]]
    }
}

# ::TARN::UserLanguage --
#
#	The user's language as the environment gives it (LC_ALL, else
#	LC_MESSAGES, else LANG: "es_ES.UTF-8" is "es_es"), when a catalog
#	speaks it: its own, or its base language's ("en_gb" is spoken by
#	"en"; the toolkit's dialogs then take "en_gb" itself).
#
# Arguments:
#	fallback	the language when the user's has no catalog, or the
#			environment names none ("C", "POSIX").
# Results:
#	A language for SetLanguage.

proc ::TARN::UserLanguage {fallback} {
    global env
    set wanted ""
    foreach name {LC_ALL LC_MESSAGES LANG} {
	if {[info exists env($name)] && $env($name) ne ""} {
	    set wanted $env($name)
	    break
	}
    }
    regsub {[.@].*$} [string tolower $wanted] "" wanted
    if {![regexp {^[a-z]{2,3}(_[a-z0-9]+)?$} $wanted]} {
	return $fallback
    }
    set saved [::msgcat::mclocale]
    try {
	foreach candidate [list $wanted [lindex [split $wanted _] 0]] {
	    ::msgcat::mclocale $candidate
	    if {[::msgcat::mcexists -exactlocale button.next]} {
		return $wanted
	    }
	}
    } finally {
	::msgcat::mclocale $saved
    }
    return $fallback
}

# ::TARN::Msg --
#
#	A text of the catalog in the chosen language.
#
# Arguments:
#	key	the text's key.
#	args	the values for its %s places, in order.
# Results:
#	The text.  An unknown key comes back as it is, followed by its
#	arguments.

proc ::TARN::Msg {key args} {
    if {![HasMsg $key]} {
	return [join [list $key {*}$args]]
    }
    if {![llength $args]} {
	return [::msgcat::mc $key]
    }
    format [::msgcat::mc $key] {*}$args
}

# ::TARN::HasMsg --
#
# Results:
#	1 when the catalogs hold a text for the key in the chosen language
#	(or the languages it falls back to), else 0.

proc ::TARN::HasMsg {key} {
    ::msgcat::mcexists $key
}

# ::TARN::Label --
#
# Results:
#	A button's text of the catalog (Msg) as a list: the text without its
#	"&" and the index of the letter that followed it, -1 without one.

proc ::TARN::Label {key args} {
    set text [Msg $key {*}$args]
    set at [string first & $text]
    if {$at < 0} {
	return [list $text -1]
    }
    list [string replace $text $at $at] $at
}

# ::TARN::Reason --
#
#	What went wrong in a failed file operation, in the wizard's language:
#	the reason of a POSIX error code; data of the installer that fails its
#	check; otherwise the message less what it says about a channel
#	("error writing "file6": ...").
#
# Arguments:
#	message		the error's message.
#	code		the error's code (::errorCode or -errorcode).
# Results:
#	The reason, a phrase without a final period.

proc ::TARN::Reason {message {code ""}} {
    if {![catch {lindex $code 0} kind] && $kind eq "POSIX" &&
	    [::msgcat::mcexists reason.[lindex $code 1]]} {
	return [Msg reason.[lindex $code 1]]
    }
    if {[regexp -nocase {crc|checksum|inflat|damaged|corrupt} $message]} {
	return [Msg damagedData]
    }
    regsub {^error (reading|writing|flushing|during [a-z]+ on) "[^"]*": } $message {} message
    regsub {^couldn't open "[^"]*": } $message {} message
    return $message
}
