#!/usr/bin/env bash
# The removal sweeps: one realistic removal (tests/sweep/product.sh) made to
# fail, crash or be killed at every moment it can, each run on a fresh copy
# of one prepared machine and judged against the states before and after a
# fault-free removal.
#
#   sweep.sh [OPTIONS] FIXWRIGHT FWARC FWMACHINE
#
#   --mode MODE     fault (default), crash, recovery, persistent, rollback,
#                   recoveryfault, oom, kill, concurrent, all
#   --product P     1 (default: tests/sweep/product.sh) or 2 (product2.sh: a
#                   drive of its own, blanks and mixed case in every path)
#   --sample K      at most K counts of each call (spread over its run), or
#                   K moments / trials; 0 (default) runs everything
#   --jobs J        runs in parallel (default: the number of cores)
#   --counts FILE   the calls of the removal as "fixwright NAME COUNT" lines,
#                   instead of counting them on the machine
#   --root DIR      work there (default: a fresh directory in /dev/shm)
#   --keep          keep the work directory
#
# Prints each run that ends neither as before nor as after ("other") with
# its rule and how its state differs, then the totals of each mode. Exits 1
# when any run is "other", 2 when the sweep itself cannot run.
set -uo pipefail
SWEEP_DIR=$(cd "$(dirname "$0")" && pwd)
SWEEP_SELF="$SWEEP_DIR/sweep.sh"

absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac; }

# ---- one run, in a worker ----------------------------------------------------

# sweep.sh __one MODE LINE: one run of a plan's LINE; prints its result line.
if [ "${1:-}" = __one ]; then
    . "$SWEEP_DIR/lib.sh"
    . "$SWEEP_DIR/modes.sh"
    TEMPLATE="$SWEEP_ROOT/template"
    "one_$2" "$3"
    exit 0
fi

# ---- the driver ----------------------------------------------------------

MODE=fault SWEEP_PRODUCT=1 SAMPLE=0 JOBS=$(nproc 2>/dev/null || echo 2) COUNTS="" ROOT="" KEEP=0
while [ $# -gt 0 ]; do
    case "$1" in
    --mode) MODE=$2; shift 2 ;;
    --sample) SAMPLE=$2; shift 2 ;;
    --product) SWEEP_PRODUCT=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --counts) COUNTS=$(absolute "$2"); shift 2 ;;
    --root) ROOT=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --*) echo "sweep: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 3 ] || { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
export FW_BIN FWARC_BIN FWMACHINE_BIN SWEEP_PRODUCT
case "$SWEEP_PRODUCT" in 1 | 2) ;; *) echo "sweep: unknown product $SWEEP_PRODUCT" >&2; exit 2 ;; esac
FW_BIN=$(absolute "$1") FWARC_BIN=$(absolute "$2") FWMACHINE_BIN=$(absolute "$3")

# RAM makes the copies cheap; a container's small /dev/shm (64 MB) would not
# hold the long removal's product three times over.
if [ -z "$ROOT" ]; then
    base=/dev/shm
    if [ ! -d "$base" ] || [ ! -w "$base" ] ||
        [ "$(df -Pk "$base" | awk 'NR == 2 { print $4 }')" -lt 1048576 ]; then
        base=${TMPDIR:-/tmp}
    fi
    ROOT=$(mktemp -d "$base/fwsweep.XXXXXX")
fi
mkdir -p "$ROOT"
SWEEP_TOP=$(cd "$ROOT" && pwd)
cleanup() {
    # Whatever still runs on the sweep's machines (a service of a run cut
    # short) goes with them.
    local environ pid
    for environ in $(grep -lz "^FIXWRIGHT_MACHINE=$SWEEP_TOP/" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] || kill -9 "$pid" 2>/dev/null
    done
    [ "$KEEP" = 1 ] && { echo "sweep: kept $SWEEP_TOP" >&2; return; }
    chmod -R u+w "$SWEEP_TOP" 2>/dev/null
    rm -rf "$SWEEP_TOP"
}
trap cleanup EXIT

. "$SWEEP_DIR/lib.sh"
. "$SWEEP_DIR/modes.sh"

case "$MODE" in
all) modes=(fault crash recovery persistent rollback recoveryfault oom kill concurrent) ;;
fault | crash | recovery | persistent | rollback | recoveryfault | oom | kill | concurrent) modes=("$MODE") ;;
*) echo "sweep: unknown mode $MODE" >&2; exit 2 ;;
esac

status=0
for mode in "${modes[@]}"; do
    "sweep_$mode"
    result=$?
    [ "$result" -gt "$status" ] && status=$result
done
exit $status
