#!/usr/bin/env bash
#SBATCH --job-name=karvelin-render
#SBATCH --ntasks=1
# One task of the render array: chunk $SLURM_ARRAY_TASK_ID of $FARM_CHUNKS
# (the array's size unless the array re-renders only some chunks). Submitted
# by tools/farm/submit-slurm, which exports the variables of render-chunk.
set -euo pipefail
count=${FARM_CHUNKS:-$SLURM_ARRAY_TASK_COUNT}
exec "${FARM_TOOLS:?}/render-chunk" "$SLURM_ARRAY_TASK_ID/$count"
