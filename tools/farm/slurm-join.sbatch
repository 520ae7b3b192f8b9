#!/usr/bin/env bash
#SBATCH --job-name=karvelin-join
#SBATCH --ntasks=1
# The join after the whole render array succeeded (--dependency=afterok):
# every chunk of $FARM_OUT into $FARM_OUTPUT.
set -euo pipefail
chunks=()
for ((i = 0; i < FARM_CHUNKS; i++)); do
    chunks+=("$FARM_OUT/$(printf 'chunk-%04d-of-%04d.mkv' "$i" "$FARM_CHUNKS")")
done
exec "${KARVELIN_JOIN:?}" "$FARM_OUTPUT" "${chunks[@]}"
