#!/usr/bin/env bash
#SBATCH --job-name=karvelin-join
#SBATCH --ntasks=1
# The join once the render array (and any earlier one still running) is done:
# every chunk of the run in $FARM_RUN into its output, checked against the
# run's settings; a problem names every chunk to render again ("missing: ...").
set -euo pipefail
# shellcheck source=/dev/null
source "${FARM_RUN:?FARM_RUN names the run.env of the run}"
chunks=()
for ((i = 0; i < FARM_CHUNKS; i++)); do
    chunks+=("$FARM_OUT/$(printf 'chunk-%04d-of-%04d.mkv' "$i" "$FARM_CHUNKS")")
done
exec "$KARVELIN_JOIN" --size "$FARM_SIZE" --fps "$RUVON_CAPTURE_FPS" --start "$FARM_START" \
    "$FARM_OUTPUT" "${chunks[@]}"
