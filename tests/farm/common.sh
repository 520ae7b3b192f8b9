# Shared by the farm tests: the programs, a work folder removed at the end, the
# checks and their count, and the comparison of a joined file with a whole
# capture. Sourced with KARVELIN and KARVELIN_JOIN set to the built programs.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
TOOLS="$ROOT/tools/farm"
: "${KARVELIN:?}" "${KARVELIN_JOIN:?}"
export KARVELIN KARVELIN_JOIN
export RUVON_NONINTERACTIVE=1 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1
# The display the tests run under, if any: the whole captures use it, the
# chunks render with none at all, as on a render node.
DISPLAY_FOR_WHOLE=${DISPLAY:-}
unset DISPLAY WAYLAND_DISPLAY

WORK=$(mktemp -d)
cleanups=()
cleanup() {
    local step
    for step in "${cleanups[@]}"; do eval "$step" || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
passed=0
failed=0

check() { # name, then a command that must succeed
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
    fi
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# The whole run of a stretch in one process: FILE, then karvelin's options.
capture_whole() {
    local file=$1
    shift
    (cd "$ROOT" && DISPLAY=$DISPLAY_FOR_WHOLE RUVON_CAPTURE=$file "$KARVELIN" "$@") > "$file.log" 2>&1 \
        || { cat "$file.log" >&2; return 1; }
}

# The decoded frames (their timestamps and hashes) and the decoded samples.
decoded() {
    ffmpeg -v error -nostdin -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#'
    ffmpeg -v error -nostdin -i "$1" -map 0:a:0 -f s16le - | md5sum
}

frame_count() {
    ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

same_as_whole() { # joined file, whole capture
    local got want
    got=$(decoded "$1") && want=$(decoded "$2") || return 1
    [ -n "$want" ] && [ "$got" = "$want" ] && return 0
    echo "$1 differs from $2:" >&2
    diff <(echo "$got") <(echo "$want") | head -10 >&2
    return 1
}
