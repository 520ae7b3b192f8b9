# Helpers shared by the script-level tests.

# Runs build/karvelin in a fresh directory whose data/scripts/main.tcl is $script.
# Extra files: a dict of relative path -> content. Returns a dict with
# code (exit code), stdout, stderr and errorlog ("" when none was written).
proc runKarvelin {script {files {}} {args_ {}}} {
    set dir [file join [::tcltest::temporaryDirectory] run-[clock clicks]-[incr ::runCount]]
    file mkdir [file join $dir data scripts]
    if {$script ne ""} {
        writeFile [file join $dir data scripts main.tcl] $script
    }
    dict for {path content} $files {
        file mkdir [file dirname [file join $dir $path]]
        writeFile [file join $dir $path] $content
    }
    set code [execKarvelin $dir [file join $dir stdout.txt] [file join $dir stderr.txt] $args_]
    set errorlog ""
    if {[file exists [file join $dir errorlog.txt]]} {
        set errorlog [readFile [file join $dir errorlog.txt]]
    }
    set result [dict create code $code errorlog $errorlog \
        stdout [readFile [file join $dir stdout.txt]] \
        stderr [readFile [file join $dir stderr.txt]]]
    file delete -force $dir
    return $result
}

# Runs build/karvelin in $dir, its output to the files $out and $err; returns
# its exit code. A run that fails for reasons of its own (a sanitizer's report,
# Xlib's error handler) says why only on stderr, among the engine's lines.
proc execKarvelin {dir out err arguments} {
    set code 0
    set here [pwd]
    cd $dir
    try {
        exec $::env(RUVON_KARVELIN) {*}$arguments </dev/null >$out 2>$err
    } trap CHILDSTATUS {- options} {
        set code [lindex [dict get $options -errorcode] 2]
    } finally {
        cd $here
    }
    if {$code != 0} {
        set said [lsearch -all -inline -not -regexp [split [readFile $err] "\n"] {^(INFO|DEBUG): }]
        puts "karvelin $arguments ended with $code:\n[join $said \n]"
    }
    return $code
}

proc writeFile {path content} {
    set f [open $path w]
    fconfigure $f -translation binary
    puts -nonewline $f $content
    close $f
}

proc readFile {path} {
    set f [open $path r]
    fconfigure $f -translation binary
    set content [read $f]
    close $f
    return $content
}

# The error code and message of a failing script, as {errorcode message}.
proc failure {script} {
    if {![catch {uplevel 1 $script} message options]} {
        return [list OK $message]
    }
    return [list [dict get $options -errorcode] $message]
}
