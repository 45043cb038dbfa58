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
        awk '$1 == "fixwright" && $2 != "alloc" && $2 !~ /^>/ && $3 > 0 { n[$2] += $3 } END { for (c in n) print c, n[c] }' "$COUNTS" |
            LC_ALL=C sort
        return
    fi
    (
        run_begin counting || exit 1
        FIXWRIGHT_CALL_COUNTS="$RUN/calls" fw -m "$MANIFEST" -r "$PATCH"
        awk '$1 == "fixwright" && $2 != "alloc" && $2 !~ /^>/ && $3 > 0 { n[$2] += $3 } END { for (c in n) print c, n[c] }' \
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
    rm -rf "$SWEEP_ROOT/died"
    mkdir -p "$SWEEP_ROOT/died"
    xargs -d '\n' -n 1 -P "$JOBS" bash "$SWEEP_SELF" __one "$mode" <"$SWEEP_ROOT/plan" \
        >>"$SWEEP_ROOT/results"
    local status=0
    report "$title" $((SECONDS - started)) || status=1
    reached "$mode" || status=2
    return $status
}

# reached MODE: 0 when the sweep's faults reached the program at all (some
# removal failed, some process died); a sweep whose faults the machine
# ignores would pass without proving anything.
reached() {
    local died
    died=$(find "$SWEEP_ROOT/died" -type f | wc -l)
    case "$1" in
    fault | persistent)
        # Not awk | grep -q: grep's early exit would break awk's pipe, and
        # under pipefail a sweep that reached the program would read as one
        # that did not.
        awk -F'\t' '$3 == "rolledback" { found = 1 } END { exit !found }' "$SWEEP_ROOT/results" &&
            return 0
        echo "$1: no run was rolled back: the faults did not reach the program" ;;
    crash | kill | recovery)
        echo "$1: $died of the runs died"
        [ "$died" -gt 0 ] && return 0
        echo "$1: no run died: the machine does not end a process at a fault" ;;
    *) return 0 ;;
    esac
    return 2
}

# died ID: notes that the run's removal process was killed (exit 137).
died() { [ "$CODE" = 137 ] && : >"$SWEEP_ROOT/died/$1"; }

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
    classes
    [ "$runs" = "$planned" ] || echo "other: $((planned - runs)) runs gave no result"
    printf '%s: %d runs, %d completed, %d rolled back, %d other (%d s)\n' \
        "$title" "$planned" "$completed" "$rolled" "$other" "$seconds"
    [ "$other" = 0 ] && [ ! -s "$SWEEP_ROOT/reference.faults" ]
}

# classes: the other runs grouped by how they end (the rule of their detail
# and its first difference), most frequent first, with a few of their rules.
classes() {
    awk -F'\t' '$3 != "completed" && $3 != "rolledback" {
            class = $4
            gsub(/[0-9]+ lines/, "N lines", class)
            sub(/;.*/, "", class)
            sub(/ at [0-9]+ ms/, "", class)
            if (!(class in count)) order[++n] = class
            if (count[class]++ < 4) rules[class] = rules[class] (count[class] > 1 ? ", " : "") $2
        }
        END { for (i = 1; i <= n; i++) printf "%d\tclass: %s (%s%s)\n", count[order[i]], order[i], rules[order[i]], (count[order[i]] > 4 ? ", ..." : "") }' \
        "$SWEEP_ROOT/results" | LC_ALL=C sort -t$'\t' -k1,1nr | awk -F'\t' '{ printf "%5d %s\n", $1, $2 }'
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

# ---- the crash sweep: the removal dies at one call ---------------------------

# Each call count ends the process there (crash: as kill -9 would; powerloss:
# and every file's unflushed data is lost), then one fault-free listing run,
# straight after the death or after a restart of the machine, must leave the
# product as before or as after, with its service running.
sweep_crash() {
    mode_root crash
    sweep_prepare || return 2
    calls >"$SWEEP_ROOT/calls"
    [ -s "$SWEEP_ROOT/calls" ] || { no_counts; return 2; }
    local name count n action restart i=0
    while read -r name count; do
        for n in $(spread "$count" "$SAMPLE"); do
            for action in crash powerloss; do
                for restart in no yes; do
                    printf '%d\t%s@%d=%s\t%s\n' $((i += 1)) "$name" "$n" "$action" "$restart"
                done
            done
        done
    done <"$SWEEP_ROOT/calls" >"$SWEEP_ROOT/plan"
    run_plan crash "crash sweep ($(wc -l <"$SWEEP_ROOT/calls") calls)"
}

one_crash() {
    local id rule restart label
    IFS=$'\t' read -r id rule restart <<<"$1"
    label="$rule$([ "$restart" = yes ] && echo ", restart")"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST" -r "$PATCH"
    died "$id"
    mv "$RUN/out" "$RUN/out.dead"
    mv "$RUN/err" "$RUN/err.dead"
    [ "$restart" = yes ] && machine_restart
    fw -m "$MANIFEST"
    JUDGE=listing finish "$id" "$label"
}

# ---- the recovery sweep: the run that finishes a dead removal dies too ------

# A removal dies (crash or power loss) at a few moments spread over it; the
# next run, which finds the dead removal and finishes it, dies in turn at
# each of its own calls; a third, fault-free run must still leave the
# product as before or as after. Each death's recovery is counted on a copy
# of its own, since what a recovery does depends on where the removal died.
RECOVERY_DEATHS="DeleteFileA WriteFile MoveFileExA RegSetValueExA fopen _commit"

sweep_recovery() {
    mode_root recovery
    sweep_prepare || return 2
    calls >"$SWEEP_ROOT/calls"
    [ -s "$SWEEP_ROOT/calls" ] || { no_counts; return 2; }
    local name count n death action=crash name2 count2 m i=0 deaths=0
    : >"$SWEEP_ROOT/plan"
    while read -r name count; do
        case " $RECOVERY_DEATHS " in *" $name "*) ;; *) continue ;; esac
        for n in $(spread "$count" 2); do
            death="$name@$n=$action"
            [ "$action" = crash ] && action=powerloss || action=crash
            deaths=$((deaths + 1))
            recovery_calls "$death" "$deaths" >"$SWEEP_ROOT/calls.$deaths"
            while read -r name2 count2; do
                for m in $(spread "$count2" "$SAMPLE"); do
                    printf '%d\t%s\t%s@%d=crash\n' $((i += 1)) "$death" "$name2" "$m"
                done
            done <"$SWEEP_ROOT/calls.$deaths" >>"$SWEEP_ROOT/plan"
        done
    done <"$SWEEP_ROOT/calls"
    run_plan recovery "recovery sweep ($deaths deaths)"
}

# recovery_calls DEATH K: "NAME COUNT" for every call of the run that
# follows a removal that died by DEATH.
recovery_calls() {
    (
        run_begin "counting-recovery-$2" || exit 1
        FIXWRIGHT_FAULTS=$1 fw -m "$MANIFEST" -r "$PATCH"
        FIXWRIGHT_CALL_COUNTS="$RUN/calls" fw -m "$MANIFEST"
        awk '$1 == "fixwright" && $2 != "alloc" && $2 !~ /^>/ && $3 > 0 { n[$2] += $3 } END { for (c in n) print c, n[c] }' \
            "$RUN/calls" 2>/dev/null | LC_ALL=C sort
        run_end
    )
}

one_recovery() {
    local id death rule
    IFS=$'\t' read -r id death rule <<<"$1"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$death, $rule"; return; }
    FIXWRIGHT_FAULTS=$death fw -m "$MANIFEST" -r "$PATCH"
    mv "$RUN/out" "$RUN/out.dead"
    mv "$RUN/err" "$RUN/err.dead"
    FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST"
    died "$id"
    mv "$RUN/out" "$RUN/out.recovery"
    mv "$RUN/err" "$RUN/err.recovery"
    fw -m "$MANIFEST"
    JUDGE=listing finish "$id" "$death, then $rule"
}

# ---- persistent faults: the disk fills up, the registry dies -----------------

# From the N-th call on, every call of one name fails: each row of the
# machine's table (fwmachine faults) that the removal calls, from each of its
# counts on (a spread of them with --sample), with the error such a call
# meets, and for a few rows a second one (persistent_errors); or every call
# of the disk's output, or of the registry, fails from the same share of the
# run on. The faulty run may fail; it must not say "Rollback complete."
# unless everything is back, and the next fault-free run must leave the
# product as before or as after.
sweep_persistent() {
    mode_root persistent
    sweep_prepare || return 2
    calls >"$SWEEP_ROOT/calls"
    [ -s "$SWEEP_ROOT/calls" ] || { no_counts; return 2; }
    fwmachine faults >"$SWEEP_ROOT/table" 2>/dev/null
    [ -s "$SWEEP_ROOT/table" ] || { echo "sweep: fwmachine faults listed no row" >&2; return 2; }
    local name count n k shares=${SAMPLE:-0} i=0 disk registry error rows
    [ "$shares" -gt 0 ] || shares=19
    rows=$(tr '\n' ' ' <"$SWEEP_ROOT/table")
    {
        while read -r name count; do
            case " $rows " in *" $name "*) ;; *) continue ;; esac
            for error in $(persistent_errors "$name"); do
                for n in $(spread "$count" "$SAMPLE"); do
                    printf '%d\t%s@%d+=%s\t%s@%d+=%s\n' $((i += 1)) "$name" "$n" "$error" "$name" "$n" "$error"
                done
            done
        done <"$SWEEP_ROOT/calls"
        for k in $(seq "$shares"); do
            disk=$(share_rules "$k" $((shares + 1)) disk)
            registry=$(share_rules "$k" $((shares + 1)) registry)
            [ -n "$disk" ] && printf '%d\tdisk full from %d/%d\t%s\n' $((i += 1)) "$k" $((shares + 1)) "$disk"
            [ -n "$registry" ] && printf '%d\tregistry dead from %d/%d\t%s\n' $((i += 1)) "$k" $((shares + 1)) "$registry"
        done
    } >"$SWEEP_ROOT/plan"
    run_plan persistent "persistent faults"
}

# persistent_errors NAME: the errors a call of NAME meets from some call on:
# its usual one, and for opening a file a full disk as well as a refusal.
persistent_errors() {
    error_for "$1"
    case "$1" in
    fopen) echo 28 ;;    # ENOSPC
    CreateFileA) echo 112 ;; # the disk is full
    ReadFile) echo 23 ;; # a data error
    esac
}

# share_rules K PARTS disk|registry: one fault list in which each of those
# calls fails from K/PARTS of its count on.
share_rules() {
    local k=$1 parts=$2 kind=$3 name count rules=""
    while read -r name count; do
        case "$kind" in
        disk) case " $DISK_CALLS " in *" $name "*) ;; *) continue ;; esac ;;
        registry) [[ $name == Reg* ]] || continue ;;
        esac
        rules+="${rules:+;}$name@$(((count * k + parts - 1) / parts))+=$(error_for "$name")"
    done <"$SWEEP_ROOT/calls"
    printf '%s\n' "$rules"
}

one_persistent() {
    local id label rules
    IFS=$'\t' read -r id label rules <<<"$1"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    FIXWRIGHT_FAULTS=$rules fw -m "$MANIFEST" -r "$PATCH"
    faulty_then_listing "$id" "$label"
}

# faulty_then_listing ID LABEL: judges a removal that ran under faults (its
# output in RUN/out): it must not have said "Rollback complete." unless
# everything is back (the service aside), and the next fault-free listing
# run must leave the product as before or as after. The removal lock may
# stay after a complete rollback: a run that could not start the product
# again, or delete its scratch directory, keeps it (and says so) for the
# next run to finish that, which the listing then must.
faulty_then_listing() {
    local id=$1 label=$2
    mv "$RUN/out" "$RUN/out.faulty"
    mv "$RUN/err" "$RUN/err.faulty"
    state >"$RUN/state.0"
    if grep -qxF "Rollback complete." "$RUN/out.faulty" &&
        ! cmp -s <(rolled_back_files "$RUN/state.0") <(rolled_back_files "$SWEEP_ROOT/before.state"); then
        printf '%s\t%s\tother\tsaid "Rollback complete." but left: %s\n' "$id" "$label" \
            "$(differing brief "$RUN/state.0" "$SWEEP_ROOT/before.state" | head -6 | tr '\n' ';')"
        keep_other "$id"
        run_end
        return
    fi
    fw -m "$MANIFEST"
    # An interrupted run does not restart the service it stopped (its
    # handler ends the process); the administrator starts it.
    if [ "${INTERRUPTED:-0}" = 1 ] && [ "$(fwmachine service status "$SERVICE" 2>/dev/null)" = stopped ]; then
        fwmachine service start "$SERVICE" >/dev/null 2>&1
        service_wait running
    fi
    JUDGE=listing finish "$id" "$label"
}

# rolled_back_files STATE: what "Rollback complete." promises is back: the
# state before its service, without the removal lock.
rolled_back_files() { sed '/^== service/,$d' "$1" | grep -viF " ./${MANIFEST##*\\}.lock"; }

# ---- a second fault while the rollback runs ------------------------------------

# A first fault starts the rollback (the product's PRODUCT_ROLLBACK_TRIGGERS:
# a failed extraction, a failed save of the manifest, an interrupt); a second
# one fails each call the run makes after it in turn, once (NAME@N) and from
# there on (NAME@N+), counted from the first fault on (a '>' entry of the
# fault switch). Judged as the persistent faults are.
sweep_rollback() {
    mode_root rollback
    sweep_prepare || return 2
    local label trigger name count n from k=0 i=0
    : >"$SWEEP_ROOT/plan"
    while IFS='|' read -r label trigger; do
        [ -n "$label" ] || continue
        k=$((k + 1))
        rollback_calls "$trigger" "$k" >"$SWEEP_ROOT/calls.$k"
        [ -s "$SWEEP_ROOT/calls.$k" ] || {
            echo "sweep: $label ($trigger) did not start a rollback, or no call followed it" >&2
            return 2
        }
        while read -r name count; do
            for n in $(spread "$count" "$SAMPLE"); do
                for from in "" +; do
                    printf '%d\t%s\t%s;>%s@%d%s=%s\n' $((i += 1)) "$label" "$trigger" "$name" "$n" "$from" \
                        "$(error_for "$name")"
                done
            done
        done <"$SWEEP_ROOT/calls.$k" >>"$SWEEP_ROOT/plan"
    done <<<"$PRODUCT_ROLLBACK_TRIGGERS"
    run_plan rollback "faults during the rollback ($k first faults)"
}

# rollback_calls TRIGGER K: "NAME COUNT" for every call a removal makes after
# TRIGGER has acted, when that starts a rollback.
rollback_calls() {
    (
        run_begin "counting-rollback-$2" || exit 1
        FIXWRIGHT_CALL_COUNTS="$RUN/calls" FIXWRIGHT_FAULTS=$1 fw -m "$MANIFEST" -r "$PATCH"
        if grep -qxF "Patch removal aborted - commencing rollback" "$RUN/out"; then
            awk '$1 == "fixwright" && $2 ~ /^>/ && $2 != ">alloc" && $3 > 0 { n[substr($2, 2)] += $3 }
                END { for (c in n) print c, n[c] }' "$RUN/calls" 2>/dev/null | LC_ALL=C sort
        fi
        run_end
    )
}

one_rollback() {
    local id label rules
    IFS=$'\t' read -r id label rules <<<"$1"
    label="$label, then ${rules#*;>}"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    FIXWRIGHT_FAULTS=$rules fw -m "$MANIFEST" -r "$PATCH"
    INTERRUPTED=0
    case "$rules" in *=interrupt\;*) INTERRUPTED=1 ;; esac
    faulty_then_listing "$id" "$label"
}

# ---- a fault while the recovery of a dead removal runs ----------------------------

# A removal dies (crash or power loss) at a few moments; the run that finds
# it and finishes it meets a fault at each of its calls in turn, once and
# from there on; a third, fault-free run must leave the product as before or
# as after, and the faulty one must not have said "Rollback complete."
# unless everything was back.
RECOVERY_FAULT_DEATHS=${FW_SWEEP_RECOVERY_FAULT_DEATHS:-"DeleteFileA MoveFileExA fopen"}

sweep_recoveryfault() {
    mode_root recoveryfault
    sweep_prepare || return 2
    calls >"$SWEEP_ROOT/calls"
    [ -s "$SWEEP_ROOT/calls" ] || { no_counts; return 2; }
    local name count n death action=crash name2 count2 m from i=0 deaths=0
    : >"$SWEEP_ROOT/plan"
    while read -r name count; do
        case " $RECOVERY_FAULT_DEATHS " in *" $name "*) ;; *) continue ;; esac
        for n in $(spread "$count" 2); do
            death="$name@$n=$action"
            [ "$action" = crash ] && action=powerloss || action=crash
            deaths=$((deaths + 1))
            recovery_calls "$death" "$deaths" >"$SWEEP_ROOT/calls.$deaths"
            while read -r name2 count2; do
                for m in $(spread "$count2" "$SAMPLE"); do
                    for from in "" +; do
                        printf '%d\t%s\t%s@%d%s=%s\n' $((i += 1)) "$death" "$name2" "$m" "$from" \
                            "$(error_for "$name2")"
                    done
                done
            done <"$SWEEP_ROOT/calls.$deaths" >>"$SWEEP_ROOT/plan"
        done
    done <"$SWEEP_ROOT/calls"
    run_plan recoveryfault "faults during the recovery ($deaths deaths)"
}

one_recoveryfault() {
    local id death rule label
    IFS=$'\t' read -r id death rule <<<"$1"
    label="$death, then $rule"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    FIXWRIGHT_FAULTS=$death fw -m "$MANIFEST" -r "$PATCH"
    mv "$RUN/out" "$RUN/out.dead"
    mv "$RUN/err" "$RUN/err.dead"
    FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST"
    faulty_then_listing "$id" "$label"
}

# ---- out of memory -------------------------------------------------------------

# The N-th allocation fails (the alloc row: the program's own and the
# standard library's), for each N of a removal, of a listing that finishes
# a removal that died (at OOM_DEATH), and of the part of a removal from its
# save of the manifest on (counted from the opening of the new manifest, a
# `pass` entry of the fault switch): the run may fail or end at once, with a message,
# never by a crash nothing recovers; the next fault-free listing run must
# leave the product as before or as after.
OOM_DEATH=${FW_SWEEP_OOM_DEATH:-MoveFileExA@3=crash}

sweep_oom() {
    mode_root oom
    sweep_prepare || return 2
    local what count n i=0
    : >"$SWEEP_ROOT/plan"
    for what in removal listing save; do
        count=$(oom_count "$what")
        [ "${count:-0}" -gt 0 ] || { echo "sweep: the machine counted no allocation of the $what" >&2; return 2; }
        for n in $(spread "$count" "$SAMPLE"); do
            if [ "$what" = save ]; then
                printf '%d\t%s\t%s;>alloc@%d=12\n' $((i += 1)) "$what" "$(oom_save_mark)" "$n"
            else
                printf '%d\t%s\talloc@%d=12\n' $((i += 1)) "$what" "$n"
            fi
        done >>"$SWEEP_ROOT/plan"
    done
    run_plan oom "out of memory (a removal, a listing with recovery, a save)"
}

# oom_save_mark: the rule that marks the start of the manifest's save (the
# opening of its new copy) and lets it proceed.
oom_save_mark() { printf 'fopen:%s.new@1=pass\n' "${MANIFEST##*\\}"; }

# oom_count removal|listing: how many allocations that run makes.
oom_count() {
    (
        run_begin "counting-oom-$1" || exit 1
        [ "$1" = listing ] && FIXWRIGHT_FAULTS=$OOM_DEATH fw -m "$MANIFEST" -r "$PATCH"
        local row=alloc
        if [ "$1" = listing ]; then
            FIXWRIGHT_CALL_COUNTS="$RUN/calls" fw -m "$MANIFEST"
        elif [ "$1" = save ]; then
            # A rule of the alloc row that never acts makes the machine count allocations after the mark.
            FIXWRIGHT_CALL_COUNTS="$RUN/calls" FIXWRIGHT_FAULTS="$(oom_save_mark);>alloc@4000000000=12" \
                fw -m "$MANIFEST" -r "$PATCH"
            row=">alloc"
        else
            FIXWRIGHT_CALL_COUNTS="$RUN/calls" fw -m "$MANIFEST" -r "$PATCH"
        fi
        awk -v row="$row" '$1 == "fixwright" && $2 == row { n += $3 } END { print n + 0 }' "$RUN/calls" 2>/dev/null
        run_end
    )
}

one_oom() {
    local id what rule label
    IFS=$'\t' read -r id what rule <<<"$1"
    label="$what, $rule"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    if [ "$what" = listing ]; then
        FIXWRIGHT_FAULTS=$OOM_DEATH fw -m "$MANIFEST" -r "$PATCH"
        mv "$RUN/out" "$RUN/out.dead"
        mv "$RUN/err" "$RUN/err.dead"
        FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST"
    else
        FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST" -r "$PATCH"
    fi
    # An end by a signal (an abort, a fault) is a crash without a word.
    if [ "$CODE" -ge 128 ]; then
        printf '%s\t%s\tother\tended by signal %d: %s\n' "$id" "$label" $((CODE - 128)) \
            "$(tail -2 "$RUN/err" | tr '\n' ' ')"
        keep_other "$id"
        run_end
        return
    fi
    faulty_then_listing "$id" "$label"
}

# ---- kill -9 of a long removal -------------------------------------------------

# A removal over large archives killed outright at moments spread over its
# whole length, each followed by a listing run: as before or as after, the
# dead run's scratch directory gone.
KILL_FILES=${FW_SWEEP_KILL_FILES:-150}
KILL_SIZE=${FW_SWEEP_KILL_SIZE:-100000}

# loaded_length JOBS: the longest of JOBS fault-free removals run side by
# side (ms), as the kill runs will be: a length measured alone is shorter,
# and moments spread over it would never reach the end of a loaded run.
loaded_length() {
    local j longest=0 ms
    for j in $(seq "$1"); do
        (
            run_begin "length$j" >/dev/null 2>&1 || exit 0
            started=$EPOCHREALTIME
            fw -m "$MANIFEST" -r "$PATCH"
            elapsed_ms "$started" >"$SWEEP_ROOT/length.$j"
            run_end
        ) &
    done
    wait
    for j in $(seq "$1"); do
        ms=$(cat "$SWEEP_ROOT/length.$j" 2>/dev/null || echo 0)
        [ "$ms" -gt "$longest" ] && longest=$ms
    done
    echo "$longest"
}

sweep_kill() {
    mode_root kill
    sweep_prepare "$KILL_FILES" "$KILL_SIZE" || return 2
    local moments=${SAMPLE:-0} length k
    [ "$moments" -gt 0 ] || moments=60
    JOBS=$((JOBS > 3 ? 3 : JOBS))
    length=$(loaded_length "$JOBS")
    local alone
    alone=$(cat "$SWEEP_ROOT/reference.ms")
    [ "$length" -gt "$alone" ] || length=$alone
    local tail=$(((moments + 5) / 6))
    {
        for k in $(seq "$moments"); do
            printf '%d\t%d\n' "$k" $((length * k / moments))
        done
        # More near the end, where the manifest is saved and the journal closed.
        for k in $(seq "$tail"); do
            printf '%d\t%d\n' $((moments + k)) $((length * 8 / 10 + length * k / 5 / tail))
        done
    } >"$SWEEP_ROOT/plan"
    run_plan kill "kill -9 ($((moments + tail)) moments over ${length} ms, ${alone} ms alone)"
}

one_kill() {
    local id delay pid label
    IFS=$'\t' read -r id delay <<<"$1"
    label="kill -9 at $delay ms"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    (cd "$RUN/work" && exec "$FW_BIN" -m "$MANIFEST" -r "$PATCH") >"$RUN/out.dead" 2>"$RUN/err.dead" &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -9 "$pid" 2>/dev/null || label+=" (ended before)"
    wait "$pid" 2>/dev/null
    CODE=$?
    died "$id"
    fw -m "$MANIFEST"
    JUDGE=listing finish "$id" "$label"
}

# ---- two removals at once ------------------------------------------------------

# Two removals of one manifest started together or a little apart (two
# patches that share a component; the same patch twice): the end state must
# be one that some order of whole removals gives, every removal that says it
# succeeded must be in it, and one that finds the other running is refused.
CONCURRENT_PATCH=$PRODUCT_CONCURRENT
REFUSED="Another patch removal of $PRODUCT_LONGNAME is in progress."

sweep_concurrent() {
    mode_root concurrent
    sweep_prepare "$KILL_FILES" "$KILL_SIZE" || return 2
    concurrent_ends || return 2
    local trials=${SAMPLE:-0} length k pair i=0
    [ "$trials" -gt 0 ] || trials=16
    length=$(cat "$SWEEP_ROOT/reference.ms")
    for pair in "$PATCH $CONCURRENT_PATCH" "$PATCH $PATCH"; do
        for k in $(seq 0 $((trials - 1))); do
            printf '%d\t%s\t%d\n' $((i += 1)) "$pair" $((length * k / trials))
        done
    done >"$SWEEP_ROOT/plan"
    JOBS=$((JOBS > 3 ? 3 : JOBS)) run_plan concurrent "two removals at once ($((trials * 2)) trials)"
}

# concurrent_ends: the end states whole removals in either order give:
# SWEEP_ROOT/end.A, end.B, end.AB, end.BA (after a reboot).
concurrent_ends() {
    local order
    for order in "$CONCURRENT_PATCH" "$PATCH $CONCURRENT_PATCH" "$CONCURRENT_PATCH $PATCH"; do
        run_begin ends || return 1
        local patch
        for patch in $order; do
            fw -m "$MANIFEST" -r "$patch"
            grep -qF "Successfully removed patch \`$patch'." "$RUN/out" || {
                echo "sweep: removing $order in turn failed at $patch: $(cat "$RUN/out")" >&2
                run_end
                return 1
            }
        done
        run_reboot
        state | timeless >"$SWEEP_ROOT/end.${order// /-}"
        run_end
    done
    timeless <"$SWEEP_ROOT/after.state" >"$SWEEP_ROOT/end.$PATCH"
}

one_concurrent() {
    local id pair delay a b pa pb label end found="" said
    IFS=$'\t' read -r id pair delay <<<"$1"
    read -r a b <<<"$pair"
    label="$a and $b, $delay ms apart"
    run_begin "$id" || { printf '%s\t%s\tother\tcannot start the run\n' "$id" "$label"; return; }
    (cd "$RUN/work" && exec timeout -s KILL 120 "$FW_BIN" -m "$MANIFEST" -r "$a") >"$RUN/out.1" 2>&1 &
    pa=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    (cd "$RUN/work" && exec timeout -s KILL 120 "$FW_BIN" -m "$MANIFEST" -r "$b") >"$RUN/out.2" 2>&1 &
    pb=$!
    wait "$pa"
    wait "$pb"
    said=$(removed_by "$RUN/out.1" "$a")$(removed_by "$RUN/out.2" "$b")
    state >"$RUN/state.1"
    if cmp -s "$RUN/state.1" "$SWEEP_ROOT/before.state"; then
        end=""
    else
        run_reboot
        state >"$RUN/state.2"
        for end in "$a" "$b" "$a-$b" "$b-$a"; do
            [ -f "$SWEEP_ROOT/end.$end" ] && timeless <"$RUN/state.2" | cmp -s - "$SWEEP_ROOT/end.$end" &&
                { found=$end; break; }
        done
        [ -n "$found" ] || {
            printf '%s\t%s\tother\tan end no order of whole removals gives: %s\n' "$id" "$label" "$(state_diff)"
            keep_other "$id"
            run_end
            return
        }
        end=$found
    fi
    # What the runs said must match what happened: the patches reported
    # removed are the patches gone (each once), and a run that did not
    # remove its patch either found it gone or was refused.
    local gone
    gone=$(tr '-' '\n' <<<"$end" | grep . | LC_ALL=C sort | tr '\n' ' ')
    if [ "$(tr ' ' '\n' <<<"$said" | grep . | LC_ALL=C sort | tr '\n' ' ')" != "$gone" ]; then
        printf '%s\t%s\tother\tremoved %s but the runs said they removed %s\n' "$id" "$label" \
            "${gone:-nothing}" "${said:-nothing}"
        keep_other "$id"
        run_end
        return
    fi
    # Started well within the other's run, one of the two finds it holding
    # the product and is refused.
    local why="" class=completed refused
    refused=$(cat "$RUN/out.1" "$RUN/out.2" | grep -cxF "$REFUSED")
    [ -z "$end" ] && class=rolledback
    if [ $((delay * 10)) -lt $((3 * $(cat "$SWEEP_ROOT/reference.ms"))) ] && [ "$refused" != 1 ]; then
        why="started together, $refused of the two refused"
    fi
    why=${why:-$(JUDGE=concurrent check_common)}
    [ -n "$why" ] && class=other
    [ "$refused" = 0 ] || label+=", one refused"
    printf '%s\t%s\t%s\tends as %s%s\n' "$id" "$label" "$class" "${end:-before}" "${why:+: $why}"
    [ "$class" = other ] && keep_other "$id"
    run_end
}

# removed_by OUTPUT PATCH: "PATCH " when the run said it removed PATCH.
removed_by() { grep -qF "Successfully removed patch \`$2'." "$1" && printf '%s ' "$2"; }
