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
