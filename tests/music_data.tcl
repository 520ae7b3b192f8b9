# Music and sync track files written by the tests themselves.

# A silent 16-bit stereo PCM WAV file of $seconds at $rate Hz, as bytes.
proc wavData {seconds {rate 44100}} {
    set frames [expr {int(round($seconds * $rate))}]
    set dataBytes [expr {$frames * 4}]
    set header [binary format a4i1a4 RIFF [expr {36 + $dataBytes}] WAVE]
    append header [binary format a4i1s1s1i1i1s1s1 "fmt " 16 1 2 $rate [expr {$rate * 4}] 4 16]
    append header [binary format a4i1 data $dataBytes]
    return $header[binary format x$dataBytes]
}

# A sync track file: the key count, then per key its row (32-bit), value
# (single precision) and interpolation code (8-bit), little-endian and packed.
# keys: a list of {row value code}.
proc trackData {keys} {
    set bytes [binary format i1 [llength $keys]]
    foreach key $keys {
        lassign $key row value code
        append bytes [binary format i1r1c1 $row $value $code]
    }
    return $bytes
}

# A 16-bit stereo PCM WAV file of $seconds at $rate Hz holding a tone: a sine of
# $left Hz on the left channel and one of $right Hz on the right, at half of
# full scale. Returns {bytes samples}: the file and its interleaved samples.
proc sineWavData {seconds left right {rate 44100}} {
    set frames [expr {int(round($seconds * $rate))}]
    set step [expr {2.0 * acos(-1) / $rate}]
    set samples {}
    for {set i 0} {$i < $frames} {incr i} {
        lappend samples [expr {int(round(16384.0 * sin($step * $left * $i)))}] \
            [expr {int(round(16384.0 * sin($step * $right * $i)))}]
    }
    set dataBytes [expr {$frames * 4}]
    set header [binary format a4i1a4 RIFF [expr {36 + $dataBytes}] WAVE]
    append header [binary format a4i1s1s1i1i1s1s1 "fmt " 16 1 2 $rate [expr {$rate * 4}] 4 16]
    append header [binary format a4i1 data $dataBytes]
    return [list $header[binary format s* $samples] $samples]
}
