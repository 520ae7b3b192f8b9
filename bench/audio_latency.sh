#!/bin/sh
# Measures how far the audio position is from what is heard, against a private
# PulseAudio server with a null sink (no sound card needed), then stops it.
# Usage: bench/audio_latency.sh [build dir]   (default: build)
set -eu

BUILD=${1:-build}
BENCH="$BUILD/bench/audio_position_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (make build)" >&2; exit 1; }

if ! command -v pulseaudio >/dev/null 2>&1 || ! command -v pactl >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "needs pulseaudio and pulseaudio-utils installed" >&2; exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends pulseaudio pulseaudio-utils
fi

RUNTIME=$(mktemp -d)
export XDG_RUNTIME_DIR="$RUNTIME"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-null-sink sink_name=bench" --load="module-native-protocol-unix" \
    >"$RUNTIME/server.log" 2>&1 &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; rm -rf "$RUNTIME"' EXIT

tries=0
until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "PulseAudio did not start:" >&2; cat "$RUNTIME/server.log" >&2; exit 1; }
    sleep 0.1
done

SDL_AUDIODRIVER=pulseaudio "$BENCH" --report-only
