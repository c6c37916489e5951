# messages.tcl --
#
#	The texts the installer and the unpacker show during and after the
#	copy, in the wizard's language, kept in one table: Msg looks a text up
#	by its key and fills in its arguments.  Reason turns a failed
#	operation's error into the words that follow "because" in those
#	texts, never naming an internal channel or procedure.

namespace eval ::TARN {
    # Key -> format string (the arguments fill the %s in order).
    variable messages
    array set messages {
	oneFileFailed
	"No se pudo instalar un archivo:"
	filesFailed
	"No se pudieron instalar %s archivos:"
	andMore
	"... y %s m\u00e1s"
	unpackerEnded
	"El programa de copia termin\u00f3 antes de completar la copia (%s)."
	unpackerSaid
	"El programa de copia dijo: %s"
	exitStatus
	"c\u00f3digo de salida %s"
	killedBy
	"terminado por la se\u00f1al %s"
	unpackerNotStarted
	"No se pudo iniciar el programa de copia: %s"
	noExecPlace
	"No se pudo iniciar el programa de copia: no se permite ejecutar\
	programas en %s y no hay otro lugar donde hacerlo."
	notVerified
	"La copia no se pudo verificar:"
	notReported
	"%s no se instal\u00f3."
	wrongSize
	"%s no tiene el tama\u00f1o esperado."
	listedIn
	"Lo que se instal\u00f3 figura en %s; %s lo elimina."
	listedInNoUninstall
	"Lo que se instal\u00f3 figura en %s."
	cannotInstall
	"No se pudo instalar %s: %s"
	notInInstaller
	"No se pudo instalar %s: el instalador no contiene ese archivo."
	cannotCreateDir
	"No se pudo crear la carpeta %s: %s"
	cannotSetDir
	"No se pudieron dar a la carpeta %s su modo y su fecha: %s"
	notADirectory
	"No se puede instalar en %s: no es una carpeta."
	foreignLink
	"No se instala nada en %s: es un enlace simb\u00f3lico que no pertenece\
	ni a root ni a quien instala."
	noRoomForRecord
	"No hay espacio en %s para el registro de la instalaci\u00f3n y el\
	desinstalador: %s"
	cannotWrite
	"No se pudo escribir %s: %s"
	cannotReadSettings
	"No se pudo leer la configuraci\u00f3n de la copia %s: %s"
	cannotOpenInstaller
	"No se pudo abrir el archivo del instalador %s: %s"
	noSetupType
	"Este instalador no tiene el tipo de instalaci\u00f3n %s."
	notInRuntime
	"Este instalador no se est\u00e1 ejecutando en su propio entorno y no\
	puede copiar archivos."
	noBlank
	"Este instalador est\u00e1 da\u00f1ado: le falta %s."
	building
	"Creando %s..."
	buildingUninstall
	"Creando el desinstalador..."
	components
	"Componentes..."
	componentFailed
	"No se pudo completar el paso \"%s\" de la instalaci\u00f3n:\n%s"
	unexpected
	"error inesperado: %s"
	damagedData
	"los datos del instalador est\u00e1n da\u00f1ados"
    }

    # POSIX error code -> the reason, in the wizard's language.
    variable reasons
    array set reasons {
	ENOSPC		"no queda espacio en el dispositivo"
	EDQUOT		"se ha superado la cuota de disco"
	EFBIG		"el archivo es demasiado grande"
	EACCES		"permiso denegado"
	EPERM		"operaci\u00f3n no permitida"
	EROFS		"el sistema de archivos es de solo lectura"
	ENOENT		"no existe el archivo o la carpeta"
	ENOTDIR		"una parte de la ruta no es una carpeta"
	EISDIR		"es una carpeta"
	EEXIST		"ya existe"
	ENOTEMPTY	"la carpeta no est\u00e1 vac\u00eda"
	ELOOP		"demasiados enlaces simb\u00f3licos"
	ENAMETOOLONG	"el nombre es demasiado largo"
	ETXTBSY		"el archivo es un programa en ejecuci\u00f3n"
	EBUSY		"el recurso est\u00e1 ocupado"
	EIO		"error de entrada/salida"
	EMFILE		"hay demasiados archivos abiertos"
	ENFILE		"hay demasiados archivos abiertos en el sistema"
	ENOMEM		"no hay memoria suficiente"
	EXDEV		"la operaci\u00f3n cruza sistemas de archivos"
	EMLINK		"demasiados enlaces"
	ENXIO		"no existe el dispositivo"
	ENODEV		"no existe el dispositivo"
	EINVAL		"argumento no v\u00e1lido"
	ESTALE		"el archivo remoto ya no es v\u00e1lido"
	ENOEXEC		"no es un programa ejecutable"
    }
}

# ::TARN::Msg --
#
#	A text of the table in the wizard's language.
#
# Arguments:
#	key	the text's key.
#	args	the values for its %s places, in order.
# Results:
#	The text.  An unknown key comes back as it is, followed by its
#	arguments.

proc ::TARN::Msg {key args} {
    variable messages
    if {![info exists messages($key)]} {
	return [join [list $key {*}$args]]
    }
    if {![llength $args]} {
	return $messages($key)
    }
    format $messages($key) {*}$args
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
    variable reasons
    if {![catch {lindex $code 0} kind] && $kind eq "POSIX" &&
	    [info exists reasons([lindex $code 1])]} {
	return $reasons([lindex $code 1])
    }
    if {[regexp -nocase {crc|checksum|inflat|damaged|corrupt} $message]} {
	return [Msg damagedData]
    }
    regsub {^error (reading|writing|flushing|during [a-z]+ on) "[^"]*": } $message {} message
    regsub {^couldn't open "[^"]*": } $message {} message
    return $message
}
