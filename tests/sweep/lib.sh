# The sweeps' shared frame: a prepared machine copied per run, the other
# programs a removal meets (the product's service, two holders), the end
# state of a run as one text, and the judgement of a run against the states
# before and after a fault-free removal. Sourced by sweep.sh.
#
# Expects FW_BIN, FWARC_BIN, FWMACHINE_BIN (absolute) and SWEEP_ROOT (a
# fresh directory, best in RAM).

SWEEP_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$SWEEP_LIB/product.sh"
# SWEEP_PRODUCT=2 (sweep.sh --product 2): the second product replaces the
# first's tables and builders.
case "${SWEEP_PRODUCT:-1}" in
1) ;;
2) . "$SWEEP_LIB/product2.sh" ;;
*) echo "sweep: unknown product ${SWEEP_PRODUCT}" >&2; return 2 ;;
esac

# The stop and start waits of the program run 50 times faster.
export FIXWRIGHT_SLEEP_SCALE=50
export FIXWRIGHT_SERVICE_TIMEOUT_MS=10000
unset FIXWRIGHT_FAULTS FIXWRIGHT_CALL_COUNTS

# host PATH: the host path of a Windows path on the machine FIXWRIGHT_MACHINE.
host() {
    local path=$1
    if [[ $path =~ ^([A-Za-z]):(.*)$ ]]; then
        local drive=${BASH_REMATCH[1],,} rest=${BASH_REMATCH[2]}
        printf '%s/dosdevices/%s:%s\n' "$FIXWRIGHT_MACHINE" "$drive" "${rest//\\//}"
    else
        printf '%s\n' "$path"
    fi
}

fwmachine() { "$FWMACHINE_BIN" "$@"; }

# ---- the prepared machine -----------------------------------------------

# sweep_prepare [FILES SIZE]: builds the product on SWEEP_ROOT/template and
# records the state before (STATE_BEFORE) and after a fault-free removal
# followed by a reboot (STATE_AFTER), with the output of that removal.
sweep_prepare() {
    local files=${1:-0} size=${2:-0}
    mkdir -p "$SWEEP_ROOT/src"
    export FIXWRIGHT_MACHINE="$SWEEP_ROOT/template"
    fwmachine reg list 'HKLM\SOFTWARE' >/dev/null 2>&1 || true
    product_build "$SWEEP_ROOT/src" || { echo "sweep: cannot build the product" >&2; return 1; }
    if [ "$files" -gt 0 ]; then
        product_enlarge "$SWEEP_ROOT/src" "$files" "$size" || return 1
    fi
    TEMPLATE=$FIXWRIGHT_MACHINE
    run_begin reference || return 1
    state >"$SWEEP_ROOT/before.state"
    local started=$EPOCHREALTIME
    fw -m "$MANIFEST" -r "$PATCH"
    elapsed_ms "$started" >"$SWEEP_ROOT/reference.ms"
    if ! grep -qF "Successfully removed patch \`$PATCH'." "$RUN/out"; then
        echo "sweep: the fault-free removal failed:" >&2
        cat "$RUN/out" "$RUN/err" >&2
        run_end
        return 1
    fi
    cp "$RUN/out" "$SWEEP_ROOT/reference.out"
    run_reboot
    state >"$SWEEP_ROOT/after.state"
    reference_check >"$SWEEP_ROOT/reference.faults"
    run_end
    if cmp -s "$SWEEP_ROOT/before.state" "$SWEEP_ROOT/after.state"; then
        echo "sweep: the fault-free removal changed nothing" >&2
        return 1
    fi
}

# reference_check: how the fault-free removal's end state (after the
# reboot) differs from what it must be, one line per difference; the sweep
# still measures every run against that end state, and reports these.
reference_check() {
    # Paths may hold blanks: a file's path is what follows its fifth field
    # (up to its first line in brackets), a directory's what follows its second.
    state | awk '/^== / { s = $2; next }
        s != "install" && s != "backup" && s != "manifest" { next }
        $1 == "d" { line = $0; sub(/^d [^ ]+ /, "", line); print s " " line "/" }
        $1 == "f" {
            line = $0; sub(/^f [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", line)
            if (s != "install") sub(/ \[.*\]$/, "", line)
            print s " " line }' |
        grep -vF "install ./$(lower <<<"$PRODUCT_DATA_DIR")/" | lower | LC_ALL=C sort |
        diff - <(product_expected_after | lower | LC_ALL=C sort) |
        sed -n 's/^< /unexpected: /p; s/^> /missing: /p'
    diff <(manifest_values "$(host "$MANIFEST")") <(product_expected_manifest) |
        sed -n 's/^< /unexpected in the manifest: /p; s/^> /missing in the manifest: /p'
    product_data_check
    registry | grep -qF "$PRODUCT_KEY_PREFIX$PATCH" && echo "uninstall entry $PRODUCT_KEY_PREFIX$PATCH left"
    [ -z "$(fwmachine pending)" ] || echo "reboot operations left: $(fwmachine pending | head -3 | tr '\n' ' ')"
    [ "$(fwmachine service status "$SERVICE")" = running ] || echo "service not running"
}

# elapsed_ms START: milliseconds since START (an EPOCHREALTIME).
elapsed_ms() {
    local now=${EPOCHREALTIME/./} then=${1/./}
    echo $(((10#$now - 10#$then) / 1000))
}

# lower: names in any case are one name on Windows.
lower() { tr '[:upper:]' '[:lower:]'; }

# ---- one run -------------------------------------------------------------

# run_begin ID: a fresh copy of the prepared machine in RUN, with the
# product's service running and both files held.
run_begin() {
    RUN="$SWEEP_ROOT/runs/$1"
    rm -rf "$RUN"
    mkdir -p "$RUN/work"
    cp -a "$TEMPLATE" "$RUN/machine"
    export FIXWRIGHT_MACHINE="$RUN/machine"
    # On the product's drive, as on Windows: the journal's copies are then
    # flushed with their volume, not one by one.
    SCRATCH=$(host "$PRODUCT_TMP")
    mkdir -p "$SCRATCH"
    export TMP="$PRODUCT_TMP" TEMP="$PRODUCT_TMP"
    HOLDERS=()
    fwmachine service start "$SERVICE" >/dev/null 2>&1
    service_wait running || { echo "sweep: $SERVICE did not start" >&2; return 1; }
    hold_start --share=r "$HELD_SHARED" || return 1
    hold_start --image "$HELD_IMAGE" || return 1
}

# service_wait STATE: 0 once the service reports STATE (within 30 s: a
# machine loaded by many runs at once starts a service slowly).
service_wait() {
    local i
    for i in $(seq 1500); do
        [ "$(fwmachine service status "$SERVICE" 2>/dev/null)" = "$1" ] && return 0
        sleep 0.02
    done
    return 1
}

# hold_start OPTIONS... FILE: another program holds FILE until the run
# releases it; its standard input is a pipe this shell keeps open.
hold_start() {
    local fd out="$RUN/hold.${#HOLDERS[@]}" i
    exec {fd}> >(exec "$FWMACHINE_BIN" hold "$@" >"$out" 2>&1)
    HOLDERS+=("$fd:$!")
    for i in $(seq 3000); do
        grep -q '^held$' "$out" 2>/dev/null && return 0
        sleep 0.01
    done
    echo "sweep: fwmachine hold $* did not hold: $(cat "$out")" >&2
    return 1
}

# hold_release: every holder lets go (and is gone), as at a reboot.
hold_release() {
    local entry fd pid
    for entry in "${HOLDERS[@]}"; do
        fd=${entry%%:*} pid=${entry##*:}
        exec {fd}>&-
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    HOLDERS=()
}

# run_reboot: the holders are gone, the pending operations are carried
# out (what a restart does to the files, for the judgement of a run).
run_reboot() {
    hold_release
    fwmachine reboot >/dev/null 2>&1
}

# machine_restart: the machine restarts for real: every process on it ends
# at once, the pending operations are carried out, and the product's
# service starts again as it does at every boot.
machine_restart() {
    hold_release
    machine_processes_end "$FIXWRIGHT_MACHINE"
    fwmachine reboot >/dev/null 2>&1
    fwmachine service start "$SERVICE" >/dev/null 2>&1
    service_wait running
}

# run_end: ends whatever still runs on the run's machine (the service, the
# holders, a script left behind) and removes the run's directory.
run_end() {
    hold_release
    fwmachine service stop "$SERVICE" >/dev/null 2>&1
    machine_processes_end "$FIXWRIGHT_MACHINE"
    chmod -R u+w "$RUN" 2>/dev/null
    rm -rf "$RUN"
}

# machine_processes_end MACHINE: kills every process this sweep started on
# MACHINE (found by the machine named in its environment).
machine_processes_end() {
    local environ pid killed=() i
    for environ in $(grep -lzxF "FIXWRIGHT_MACHINE=$1" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] || { kill -9 "$pid" 2>/dev/null && killed+=("$pid"); }
    done
    # Gone, not merely signalled: until a killed service is reaped the
    # machine still counts it as running, and a service started at once
    # would be taken for it and then found stopped.
    for pid in "${killed[@]}"; do
        for i in $(seq 500); do
            [ -e "/proc/$pid" ] || break
            sleep 0.01
        done
    done
}

# fw ARGS...: fixwright on the run's machine; CODE is its exit code. Its
# output is in RUN/out and RUN/err.
fw() {
    # The braces keep the shell from announcing a run that a crash ended.
    { (cd "$RUN/work" && exec timeout -s KILL 120 "$FW_BIN" "$@") >"$RUN/out" 2>"$RUN/err"; } 2>/dev/null
    CODE=$?
}

# ---- the end state ---------------------------------------------------------

# tree DIR: every entry below DIR, one line each: type, the read-only bit,
# size, content hash, time stamp (files), path. Directories' own times are
# left out: they change with every entry made or removed below them.
tree() {
    local dir=$1
    [ -d "$dir" ] || { echo "(missing)"; return; }
    (
        cd "$dir" || exit
        {
            find . -mindepth 1 -printf 'M %y %M %s %TY-%Tm-%Td_%TT %p\0'
            find . -mindepth 1 -type f -exec sha1sum -z {} + 2>/dev/null | sed -z 's/^/H /'
            [ "${PRODUCT_ATTRIBUTES:-0}" = 1 ] && attribute_records
        } | LC_ALL=C awk -v RS='\0' -f "$SWEEP_LIB/tree.awk"
    )
}

# attribute_records: "A LETTERS PATH\0" for each entry below the current
# directory that the machine keeps hidden (h) or system (s).
attribute_records() {
    python3 -c '
import os, sys
for top, dirs, files in os.walk("."):
    for name in dirs + files:
        path = os.path.join(top, name)
        try:
            value = int.from_bytes(os.getxattr(path, "user.fixwright.attributes", follow_symlinks=False)[:4], "little")
        except OSError:
            continue
        letters = ("h" if value & 2 else "") + ("s" if value & 4 else "")
        if letters:
            sys.stdout.write("A %s %s\0" % (letters, path))
'
}

# registry: every key and value of the machine's stored roots, with the
# store's key numbers dropped and everything sorted, so that two registries
# holding the same keys and values compare equal.
registry() {
    local file
    for file in "$FIXWRIGHT_MACHINE"/registry/*.reg; do
        [ -f "$file" ] || continue
        awk -v root="$(basename "$file" .reg)" '
            NR == 1 && $1 != "fwreg" { print "unknown registry store " FILENAME; exit 1 }
            $1 == "key" { key = root "\\" $3; print "key " key; next }
            $1 == "value" { print "value " key "\\" $3 " " $2 " " $4 }' "$file"
    done | LC_ALL=C sort
}

# state: the run's end state as one text, byte for byte where it matters.
state() {
    echo "== install"
    tree "$(host "$INSTALL")"
    echo "== backup"
    tree "$(host "$BACKUP")"
    echo "== manifest"
    tree "$(host "$MANIFEST_DIR")"
    echo "== registry"
    registry
    echo "== pending"
    fwmachine pending 2>&1
    echo "== service"
    fwmachine service status "$SERVICE" 2>&1
}

# timeless: a state without the files' time stamps (a completed removal
# writes restored files anew).
timeless() { sed -E 's/ t=[^ ]+ / /'; }

# ---- the judgement -------------------------------------------------------

# judge RULE: compares the run's end state with the states before and after
# and prints one result line "RULE<TAB>CLASS<TAB>DETAIL", CLASS completed,
# rolledback or other. A run that does not end as before is rebooted first.
judge() {
    local rule=$1 class why
    state >"$RUN/state.1"
    if cmp -s "$RUN/state.1" "$SWEEP_ROOT/before.state"; then
        class=rolledback
        why=$("check_${JUDGE}_rolledback")
    else
        run_reboot
        state >"$RUN/state.2"
        if cmp -s <(timeless <"$RUN/state.2") <(timeless <"$SWEEP_ROOT/after.state"); then
            class=completed
            why=$("check_${JUDGE}_completed")
        elif entry_left_and_said; then
            class=completed
            why=$("check_${JUDGE}_completed")
        else
            class=other
            why="neither before nor after: $(state_diff)"
        fi
    fi
    why=${why:-$(check_common)}
    # A fault list the machine refused would pass for a run that changed nothing.
    why=${why:-$(grep -hs "FIXWRIGHT_FAULTS: cannot apply" "$RUN"/err* | head -1)}
    [ -n "$why" ] && class=other
    printf '%s\t%s\t%s\n' "$rule" "$class" "$why"
}

# entry_left_and_said: the removal completed except that the registry
# refused to delete the patch's uninstall entry, and the removal said so (it
# names the entry): its own output, or that of the faulty run before a
# listing.
entry_left_and_said() {
    local entry="Uninstall\\$PRODUCT_KEY_PREFIX$PATCH" said="$RUN/out"
    [ "$JUDGE" = listing ] && said="$RUN/out.faulty"
    [ -f "$said" ] && grep -qF "$PRODUCT_KEY_PREFIX$PATCH" "$said" || return 1
    differing timeless "$RUN/state.2" "$SWEEP_ROOT/after.state" | grep -qvF "$entry" && return 1
    return 0
}

# The messages of each end. JUDGE says whose: the removal's (removal) or
# those of the fault-free listing that followed a run (listing).
check_removal_completed() {
    [ "$CODE" = 0 ] || { echo "completed with exit code $CODE"; return; }
    grep -qF "Successfully removed patch \`$PATCH'." "$RUN/out" || {
        echo "completed without \"Successfully removed patch\""
        return
    }
    grep -qF "Patch removal aborted" "$RUN/out" && echo "completed after a rollback message"
}
check_removal_rolledback() {
    grep -qF "Successfully removed patch" "$RUN/out" && {
        echo "rolled back but said \"Successfully removed patch\""
        return
    }
    case "$CODE" in 0 | 2) ;; *) echo "rolled back with exit code $CODE"; return ;; esac
    # Nothing was changed when the run stopped before its first change; a
    # run that changed something says that it rolled back.
    if grep -qE "^Downgrading component|^Deleting inactive revision" "$RUN/out"; then
        grep -qxF "Patch removal aborted - commencing rollback" "$RUN/out" &&
            grep -qxF "Rollback complete." "$RUN/out" ||
            echo "rolled back without the rollback messages"
    fi
}
# After a listing run: it lists the patch exactly when the patch is still
# there.
check_listing_completed() {
    [ "$CODE" = 0 ] || { echo "the listing ended with exit code $CODE"; return; }
    grep -qx "$PATCH"$'\r*' "$RUN/out" && echo "completed, but the listing shows $PATCH"
}
check_listing_rolledback() {
    [ "$CODE" = 0 ] || { echo "the listing ended with exit code $CODE"; return; }
    grep -qx "$PATCH"$'\r*' "$RUN/out" || echo "rolled back, but the listing lacks $PATCH"
}

# What must hold at either end: the scratch directory gone; and after a
# removal that ran to its end, its Uninstall and PostUninstall scripts
# tried in pairs (whether a script itself could start is its own affair).
check_common() {
    local uninstall post
    [ -z "$(ls -A "$SCRATCH")" ] || { echo "scratch directory left: $(ls -A "$SCRATCH" | head -3 | tr '\n' ' ')"; return; }
    [ "$JUDGE" = removal ] || return 0
    uninstall=$(grep -c '^Executing Uninstall scripts for ' "$RUN/out")
    post=$(grep -c '^Executing PostUninstall scripts for ' "$RUN/out")
    [ "$uninstall" = "$post" ] || echo "Uninstall scripts run $uninstall times, PostUninstall $post"
}

# state_diff: a one-line summary of how the end state differs from the
# nearer of before and after: the entries only one of them has ("-" want,
# "+" got), in the plainest form that still shows a difference (without
# hashes and time stamps, then with hashes, then with time stamps).
state_diff() {
    local mine="$RUN/state.1" theirs="$SWEEP_ROOT/before.state" against=before form lines
    if [ -f "$RUN/state.2" ] && [ "$(differing timeless "$RUN/state.2" "$SWEEP_ROOT/after.state" | wc -l)" -lt \
        "$(differing timeless "$RUN/state.1" "$SWEEP_ROOT/before.state" | wc -l)" ]; then
        mine="$RUN/state.2" theirs="$SWEEP_ROOT/after.state" against=after
    fi
    for form in brief timeless cat; do
        lines=$(differing "$form" "$mine" "$theirs")
        [ -n "$lines" ] && break
    done
    printf 'vs %s, %d lines: %s' "$against" "$(grep -c . <<<"$lines")" \
        "$(head -6 <<<"$lines" | tr '\n' ';' | sed 's/;$//')"
}
# differing FORM MINE THEIRS: the lines of one state and not of the other,
# each in FORM (a filter) and marked with its section.
differing() {
    diff <("$1" <"$3" | section_lines) <("$1" <"$2" | section_lines) | sed -n 's/^< /-/p; s/^> /+/p'
}
# brief: a state without hashes and time stamps.
brief() { sed -E 's/^(f [-w][hs]* [0-9]+) [0-9a-f]{40} t=[^ ]+ /\1 /'; }
# section_lines: each line prefixed by its section, for a diff that says where.
section_lines() { awk '/^== / { s = $2; next } { print s ": " $0 }'; }
