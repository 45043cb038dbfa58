# The sweeps themselves: for each mode, sweep_MODE plans its runs and
# reports them, one_MODE makes one run in a worker. Sourced by sweep.sh
# after lib.sh.

# The error each call fails with: what such a call meets on a real system.
error_for() {
    case "$1" in
    WriteFile) echo 112 ;;                            # the disk is full
    fwrite | fputs | fprintf | fflush | fclose) echo 28 ;; # ENOSPC
    CreateFileA | DeleteFileA | MoveFileExA | RemoveDirectoryA) echo 32 ;; # in use
    HeapAlloc) echo 8 ;;
    fopen | stat | mkdir | chdir | rename | remove) echo 13 ;; # EACCES
    getcwd) echo 34 ;;
    [a-z]*) echo 5 ;;                                 # EIO
    *) echo 5 ;;                                      # access denied
    esac
}

# The calls the program's file output goes through: a full disk fails them.
DISK_CALLS="WriteFile fwrite fputs fprintf fflush fclose"

# ---- the plan --------------------------------------------------------------

# calls: "NAME COUNT" for every call the removal makes, from --counts or
# counted on a fresh copy of the machine.
calls() {
    if [ -n "$COUNTS" ]; then
        awk '$1 == "fixwright" && $3 > 0 { n[$2] += $3 } END { for (c in n) print c, n[c] }' "$COUNTS" |
            LC_ALL=C sort
        return
    fi
    (
        run_begin counting || exit 1
        FIXWRIGHT_CALL_COUNTS="$RUN/calls" fw -m "$MANIFEST" -r "$PATCH"
        awk '$1 == "fixwright" && $3 > 0 { n[$2] += $3 } END { for (c in n) print c, n[c] }' \
            "$RUN/calls" 2>/dev/null | LC_ALL=C sort
        run_end
    )
}

# spread COUNT K: K counts from 1 to COUNT spread evenly (all of them when
# K is 0 or at least COUNT).
spread() {
    local count=$1 k=$2 j
    if [ "$k" -eq 0 ] || [ "$k" -ge "$count" ]; then
        seq "$count"
        return
    fi
    if [ "$k" -eq 1 ]; then echo 1; return; fi
    for j in $(seq 0 $((k - 1))); do
        echo $((1 + (j * (count - 1) + (k - 1) / 2) / (k - 1)))
    done | uniq
}

# ---- running and reporting -------------------------------------------------

# run_plan MODE TITLE: runs every line of SWEEP_ROOT/plan (ID<TAB>...) in
# JOBS workers, then reports. Returns 1 when a run is "other".
run_plan() {
    local mode=$1 title=$2 started=$SECONDS
    : >"$SWEEP_ROOT/results"
    xargs -d '\n' -n 1 -P "$JOBS" bash "$SWEEP_SELF" __one "$mode" <"$SWEEP_ROOT/plan" \
        >>"$SWEEP_ROOT/results"
    report "$title" $((SECONDS - started))
}

# report TITLE SECONDS: the other runs, then the totals.
report() {
    local title=$1 seconds=$2 planned runs completed rolled other
    planned=$(wc -l <"$SWEEP_ROOT/plan")
    runs=$(wc -l <"$SWEEP_ROOT/results")
    completed=$(awk -F'\t' '$3 == "completed"' "$SWEEP_ROOT/results" | wc -l)
    rolled=$(awk -F'\t' '$3 == "rolledback"' "$SWEEP_ROOT/results" | wc -l)
    other=$((runs - completed - rolled + planned - runs))
    if [ -s "$SWEEP_ROOT/reference.faults" ]; then
        echo "$title: the fault-free removal itself ends wrong:"
        sed 's/^/    /' "$SWEEP_ROOT/reference.faults"
    fi
    awk -F'\t' '$3 != "completed" && $3 != "rolledback" { printf "other: %s: %s\n", $2, $4 }' \
        "$SWEEP_ROOT/results" | LC_ALL=C sort -V
    [ "$runs" = "$planned" ] || echo "other: $((planned - runs)) runs gave no result"
    printf '%s: %d runs, %d completed, %d rolled back, %d other (%d s)\n' \
        "$title" "$planned" "$completed" "$rolled" "$other" "$seconds"
    [ "$other" = 0 ] && [ ! -s "$SWEEP_ROOT/reference.faults" ]
}

# keep_other ID: the run's output and states, for a look afterwards.
keep_other() {
    local dir="$SWEEP_ROOT/others/$1"
    mkdir -p "$dir"
    cp "$RUN"/out* "$RUN"/err* "$RUN"/state.* "$dir/" 2>/dev/null
    cp "$(host "$INSTALL_LOG")" "$dir/patch.log" 2>/dev/null
}

# finish ID LABEL: judges the run, prints its result line, ends it.
finish() {
    local line
    line=$(judge "$2")
    printf '%s\t%s\n' "$1" "$line"
    case "$line" in *$'\tother\t'*) keep_other "$1" ;; esac
    run_end
}

# mode_root NAME: each mode works in a directory of its own.
mode_root() {
    SWEEP_ROOT="$SWEEP_TOP/$1"
    mkdir -p "$SWEEP_ROOT"
    export SWEEP_ROOT
}

# ---- the fault sweep: one call fails once ----------------------------------

sweep_fault() {
    mode_root fault
    sweep_prepare || return 2
    calls >"$SWEEP_ROOT/calls"
    [ -s "$SWEEP_ROOT/calls" ] || { no_counts; return 2; }
    local name count n i=0
    while read -r name count; do
        for n in $(spread "$count" "$SAMPLE"); do
            printf '%d\t%s@%d=%s\n' $((i += 1)) "$name" "$n" "$(error_for "$name")"
        done
    done <"$SWEEP_ROOT/calls" >"$SWEEP_ROOT/plan"
    run_plan fault "fault sweep ($(wc -l <"$SWEEP_ROOT/calls") calls)"
}

no_counts() {
    echo "sweep: the machine did not count the removal's calls (FIXWRIGHT_CALL_COUNTS);" \
        "give them with --counts FILE" >&2
}

one_fault() {
    local id rule
    IFS=$'\t' read -r id rule <<<"$1"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$rule"; return; }
    FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST" -r "$PATCH"
    JUDGE=removal finish "$id" "$rule"
}
