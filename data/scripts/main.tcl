# Karvelin's main script: settings, window, music, demo, player and the frame loop.
#
# Options (any of them skips the launch dialog):
#   --window WxH        window size in pixels (default 1280x720)
#   --fullscreen        fullscreen instead of a window
#   --vsync             wait for vertical sync
#   --watch             reload changed shaders about once a second
#   --start SECONDS     start the music, and with it the timeline, at SECONDS
#   --dev               development mode: play in a window, edit while it plays
#                       (keys, reloads and errors: README.md, "Making the demo")
#   --version           print the version and exit
#   --editor-port N     with --dev, the timeline editor's port (any free one by default)
package require ruvon
package require ruvon::sync

set TITLE Karvelin
set MUSIC music/karvelin.ogg
set KEY_F5 62
set TIMELINE data/sync/timeline.txt

# Everything the demo reads from the parameter map: the frame's camera, light
# and scene, the scenes' own tracks and the shaders' p_ parameters.
set PARAMETERS {
    scene camx camy camz camdist rot targetheight targetz
    light_x light_y light_z light_target_y light_falloff
    particle_a p_fade p_flash p_distort p_time p_beat
}

proc usage {} {
    return "usage: karvelin \[--window WxH\] \[--fullscreen\] \[--vsync\] \[--watch\] \[--start SECONDS\] \[--dev \[--editor-port N\]\]"
}

proc badOption {message} {
    puts stderr "karvelin: $message"
    puts stderr [usage]
    exit 2
}

# Seconds written in decimal, as a person means them: "0165" is 165 (Tcl
# alone would read it as octal), and nan, inf or a number too large for a
# double are no time.
proc startTime {text} {
    if {![regexp {^(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$} $text]
        || !([set seconds [scan $text %f]] < Inf)} {
        badOption "bad start time \"$text\": expected seconds, 0 or more"
    }
    return $seconds
}

# Parses the command line into a dict; the dialog is asked only without options.
proc parseOptions {arguments} {
    set options [dict create dialog 1 width 1280 height 720 fullscreen 0 vsync 0 watch 0 start 0.0 dev 0 editorPort {}]
    set count [llength $arguments]
    for {set i 0} {$i < $count} {incr i} {
        set option [lindex $arguments $i]
        dict set options dialog 0
        switch -exact -- $option {
            --window {
                incr i
                if {$i >= $count} { badOption "--window needs a size such as 1280x720" }
                set size [lindex $arguments $i]
                if {![regexp {^([0-9]{1,5})x([0-9]{1,5})$} $size -> width height]
                    || [scan $width %d] < 16 || [scan $height %d] < 16
                    || [scan $width %d] > 16384 || [scan $height %d] > 16384} {
                    badOption "bad window size \"$size\": expected WIDTHxHEIGHT, 16 to 16384 pixels each"
                }
                dict set options width [scan $width %d]
                dict set options height [scan $height %d]
            }
            --fullscreen { dict set options fullscreen 1 }
            --vsync { dict set options vsync 1 }
            --watch { dict set options watch 1 }
            --dev { dict set options dev 1 }
            --version {
                puts "Karvelin $::KARVELIN_VERSION"
                exit 0
            }
            --editor-port {
                incr i
                if {$i >= $count} { badOption "--editor-port needs a port number" }
                set port [lindex $arguments $i]
                if {![regexp {^[0-9]{1,5}$} $port] || [scan $port %d] < 1 || [scan $port %d] > 65535} {
                    badOption "bad editor port \"$port\": expected 1 to 65535"
                }
                dict set options editorPort [scan $port %d]
            }
            --start {
                incr i
                if {$i >= $count} { badOption "--start needs a time in seconds" }
                dict set options start [startTime [lindex $arguments $i]]
                dict set options startText [lindex $arguments $i]
            }
            default { badOption "unknown option \"$option\"" }
        }
    }
    if {[dict get $options editorPort] ne "" && ![dict get $options dev]} {
        badOption "--editor-port needs --dev"
    }
    return $options
}

# Tcl's main routine takes a first argument without a leading "-" as a script
# to run and moves it into argv0; such an argument is no option of ours.
if {[file tail $argv0] ne [file tail [info nameofexecutable]]} {
    badOption "unexpected argument \"$argv0\""
}
set options [parseOptions $argv]

# The tempo is the timeline's own: its "bpm" and "rows_per_beat" lines, read
# and checked by the timeline compiler's reader.
set tempo [ruvon::sync::tempo $TIMELINE]
set BPM [dict get $tempo bpm]
set ROWS_PER_BEAT [dict get $tempo rows_per_beat]

# Launch settings, window, audio.
if {[dict get $options dialog]} {
    Window w [inquireLaunchSettings $TITLE]
} else {
    Settings settings [dict get $options width] [dict get $options height] \
        [dict get $options fullscreen] [dict get $options vsync] $TITLE
    Window w settings
}
initializeSystem
setAssetSource $SOURCE_DIR data/

# Music, demo and player.
Song song $MUSIC $BPM $ROWS_PER_BEAT
set demo [createDemoObject w song]
# The development player keeps the run going at the end of the music, answers
# the transport keys, follows the timeline and shows its state in the title;
# it serves the timeline editor (port 0: any free one).
set dev [dict get $options dev]
if {$dev} {
    package require ruvon::dev
    set editorPort [dict get $options editorPort]
    set player [ruvon::dev::player w $TITLE $TIMELINE [expr {$editorPort eq "" ? 0 : $editorPort}]]
} else {
    ReleasePlayer player w
    set player player
}
$player loadDemo $demo
w registerPlayer $player

foreach name $PARAMETERS {
    $player addParameter $name
}
foreach track [lsort [glob -nocomplain -directory data/sync trak_*.track]] {
    regexp {^trak_(.+)\.track$} [file tail $track] -> name
    $player addParameter $name
}
set parameters [$player getParameterMap]

# Modification times of every shader source, includes too, for --watch.
proc shaderTimes {} {
    set times [dict create]
    foreach dir {shaders shaders/include} {
        foreach path [glob -nocomplain -directory [buildDataPath $dir] *.glsl] {
            dict set times $path [file mtime $path]
        }
    }
    return $times
}

# The development player looks at the shaders itself, every frame.
set watch [expr {[dict get $options watch] && !$dev}]
set watchedAt [getTime]
set watchedTimes [expr {$watch ? [shaderTimes] : {}}]

# A start the music cannot reach is a malformed option like any other.
set start [dict get $options start]
# (Asked only then: the length waits for the music's whole decode.)
if {$start > 0 && $start > [song getLength]} {
    badOption [format {bad start time "%s": past the end of the music at %.3f seconds} \
        [dict get $options startText] [song getLength]]
}
if {$start > 0} {
    song seek $start
}
$player play

while 1 {
    $player updateSyncParams [song getRow] $parameters
    if {![w processEvents]} {
        break
    }
    if {[w keyHit $KEY_F5]} {
        DemoBase_reloadAssets $demo
    }
    if {$watch && [getTime] - $watchedAt >= 1.0} {
        set watchedAt [getTime]
        set times [shaderTimes]
        if {$times ne $watchedTimes} {
            set watchedTimes $times
            DemoBase_reloadAssets $demo
        }
    }
    w draw
}

# The demo's GL objects go while the window's context still exists.
$player -delete
delete_DemoBase $demo
song -delete
w -delete
cleanupSystem
exit 0
