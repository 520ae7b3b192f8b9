#!/usr/bin/env bash
#SBATCH --job-name=karvelin-render
#SBATCH --ntasks=1
# One task of the render array: chunk $SLURM_ARRAY_TASK_ID of the run whose
# settings $FARM_RUN holds (written by tools/farm/submit-slurm). The renderer
# takes the task's CPUs (SLURM_CPUS_PER_TASK) as its threads.
set -euo pipefail
# shellcheck source=/dev/null
source "${FARM_RUN:?FARM_RUN names the run.env of the run}"
export FARM_THREADS=${SLURM_CPUS_PER_TASK:-${FARM_CPUS:-}}
exec "$FARM_TOOLS/render-chunk" "$SLURM_ARRAY_TASK_ID/$FARM_CHUNKS"
