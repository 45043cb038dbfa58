# Helpers shared by the end-to-end scenarios. Sourced by run.sh (and by the
# example product's demo). Everything that depends on the target (how a
# Windows path maps to a host path, how the programs are started and
# interrupted) goes through the helpers at the top, so that a Wine target
# can replace them without touching the scenarios.

E2E_TARGET=${FW_E2E_TARGET:-sim}
E2E_FAILED=0
E2E_BG_PIDS=()

# ---- target layer -------------------------------------------------------

# e2e_target_setup: a fresh machine under $E2E_ROOT.
e2e_target_setup() {
    case "$E2E_TARGET" in
    sim)
        export FIXWRIGHT_MACHINE="$E2E_ROOT/machine"
        unset FIXWRIGHT_FAULTS
        E2E_PREFIX="$FIXWRIGHT_MACHINE"
        # The machine is made on first use; any call makes it.
        "$FWMACHINE_BIN" reg list 'HKLM\SOFTWARE' >/dev/null 2>&1 || true
        ;;
    wine)
        # The Windows executables on a Wine prefix of their own.
        . "$E2E_DIR/target_wine.sh"
        e2e_wine_setup
        ;;
    *)
        echo "e2e: unknown target $E2E_TARGET" >&2
        exit 2
        ;;
    esac
}

# host PATH: the host path of a Windows path (C:\x\y), through the
# machine's dosdevices (the same layout for the simulation and Wine). A
# path without a drive letter is already a host path.
host() {
    local path=$1
    if [[ $path =~ ^([A-Za-z]):(.*)$ ]]; then
        local drive=${BASH_REMATCH[1],,} rest=${BASH_REMATCH[2]}
        rest=${rest//\\//}
        printf '%s/dosdevices/%s:%s\n' "$E2E_PREFIX" "$drive" "$rest"
    else
        printf '%s\n' "$path"
    fi
}

# The programs. A Wine target would prefix "wine" and use the .exe files.
# FW_CMD is a plain command (no function), so a background start gives the
# program's own process id.
FW_CMD=("$FW_BIN")
run_fixwright() { "${FW_CMD[@]}" "$@"; }
fwarc() { "$FWARC_BIN" "$@"; }
fwmachine() { "$FWMACHINE_BIN" "$@"; }
# set_tmp PATH: the TMP the programs see from here on (a Windows path or a
# host path).
set_tmp() { export TMP=$1; }

# fw_start ARGS...: starts fixwright in the background with its output in
# $E2E_ROOT/out; sets FW_PID.
# Job control is switched on around the start: without it bash starts
# background commands with the interrupt ignored, as a terminal would not.
fw_start() {
    set -m
    "${FW_CMD[@]}" "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err" &
    FW_PID=$!
    set +m
}
# bg_fwmachine ARGS...: fwmachine in the background (the program itself,
# not a shell function, so the clean-up ends exactly this process); its
# output goes to BG_OUT, a file of its own; sets BG_PID.
bg_fwmachine() {
    BG_OUT="$E2E_ROOT/bg.${#E2E_BG_PIDS[@]}.out"
    "$FWMACHINE_BIN" "$@" </dev/null >"$BG_OUT" 2>&1 &
    BG_PID=$!
    E2E_BG_PIDS+=("$BG_PID")
}
# bg_fwmachine_ready WORD ARGS...: bg_fwmachine, then waits until the
# program has printed WORD on a line of its own (the stand-in product
# prints "running" once it holds its event and files). A fixed pause is
# not enough: a Wine process takes far longer to start than a simulated
# one, and longer still on a loaded machine.
bg_fwmachine_ready() {
    local word=$1 i
    shift
    bg_fwmachine "$@"
    for i in $(seq 600); do
        # Wine's runtime ends the line with CR LF.
        grep -q -- "^$word"$'\r*$' "$BG_OUT" && return 0
        kill -0 "$BG_PID" 2>/dev/null || break
        sleep 0.05
    done
    grep -q -- "^$word"$'\r*$' "$BG_OUT" && return 0
    die "fwmachine $* did not print $word: $(cat "$BG_OUT")"
}
# hold_files SHARE WINPATH...: another program keeps the files open with
# the share letters SHARE (fwmachine hold --share) until release_files
# ends it. The holder reads a pipe of its own, not the run's, since a
# service the run starts again inherits the run's and closing that would
# not be enough; sets HOLDER.
hold_files() {
    local share=$1 i
    shift
    rm -f "$E2E_ROOT/hold.fifo" && mkfifo "$E2E_ROOT/hold.fifo"
    fwmachine hold --share="$share" "$@" <"$E2E_ROOT/hold.fifo" >"$E2E_ROOT/hold.out" 2>&1 &
    HOLDER=$!
    E2E_BG_PIDS+=("$HOLDER")
    exec 8>"$E2E_ROOT/hold.fifo"
    for i in $(seq 200); do
        grep -q held "$E2E_ROOT/hold.out" && return
        sleep 0.05
    done
    die "fwmachine hold did not hold $*: $(cat "$E2E_ROOT/hold.out")"
}
release_files() {
    exec 8>&-
    kill "$HOLDER" 2>/dev/null
    wait "$HOLDER" 2>/dev/null
}
# fw_interrupt PID: the console interrupt (Ctrl-C).
fw_interrupt() { kill -INT "$1" 2>/dev/null; }
# fw_wait PID: waits and sets CODE.
fw_wait() {
    wait "$1"
    CODE=$?
}

# ---- scenario frame ------------------------------------------------------

e2e_begin() {
    E2E_NAME=$1
    E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/fwe2e.$E2E_NAME.XXXXXX")
    mkdir -p "$E2E_ROOT/work" "$E2E_ROOT/tmp" "$E2E_ROOT/snap"
    trap e2e_cleanup EXIT
    e2e_target_setup
    # The scratch directory goes to a place of its own, so a test can see
    # that it is gone.
    export TMP="$E2E_ROOT/tmp"
    cd "$E2E_ROOT/work" || exit 2
}

# Services and stand-in products outlive whoever started them, as on
# Windows; a scenario's simulated machine goes away with it, so whatever still
# runs on it is ended (every process whose environment names the machine).
e2e_end_machine_processes() {
    [ -n "${FIXWRIGHT_MACHINE:-}" ] || return 0
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}; pid=${pid%/environ}
        [ "$pid" = $$ ] && continue
        if grep -qzxF "FIXWRIGHT_MACHINE=$FIXWRIGHT_MACHINE" "$environ" 2>/dev/null; then
            kill -9 "$pid" 2>/dev/null
        fi
    done
}

e2e_cleanup() {
    local pid
    for pid in "${E2E_BG_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.1
    for pid in "${E2E_BG_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    for pid in "${E2E_BG_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    [ -n "${FIXWRIGHT_MACHINE:-}" ] && "$FWMACHINE_BIN" service stop WidgetSvc >/dev/null 2>&1
    e2e_end_machine_processes
    if [ "${FW_KEEP_E2E:-0}" = 1 ] || { [ "$E2E_FAILED" != 0 ] && [ "${FW_KEEP_FAILED_E2E:-0}" = 1 ]; }; then
        echo "e2e: kept $E2E_ROOT" >&2
    else
        chmod -R u+w "$E2E_ROOT" 2>/dev/null
        rm -rf "$E2E_ROOT"
    fi
}

e2e_end() {
    if [ "$E2E_FAILED" != 0 ]; then
        echo "e2e.$E2E_NAME: FAILED" >&2
        exit 1
    fi
    echo "e2e.$E2E_NAME: ok"
    exit 0
}

fail() {
    echo "FAIL: $*" >&2
    E2E_FAILED=1
}
# die MESSAGE: a failure that makes the rest of the scenario meaningless.
die() {
    fail "$@"
    e2e_end
}
step() { echo "-- $*"; }

# ---- running fixwright ---------------------------------------------------

# fw ARGS...: runs fixwright; OUT is its standard output (also in
# $E2E_ROOT/out, byte for byte), CODE its exit code as the shell sees it.
fw() {
    run_fixwright "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    CODE=$?
    OUT=$(cat "$E2E_ROOT/out")
}

expect_code() {
    [ "$CODE" = "$1" ] || fail "exit code $CODE, expected $1 (stdout: $(head -c 2000 "$E2E_ROOT/out"))"
}

# expect_out <<'END' ... END: the whole standard output, byte for byte.
expect_out() {
    local expected
    expected=$(mktemp "$E2E_ROOT/expected.XXXXXX")
    cat >"$expected"
    cmp -s "$expected" "$E2E_ROOT/out" ||
        fail "stdout differs:$(printf '\n')$(diff "$expected" "$E2E_ROOT/out" | head -40)"
}

# expect_out_has TEXT: standard output contains TEXT (a fixed string).
expect_out_has() {
    grep -qF -- "$1" "$E2E_ROOT/out" || fail "stdout lacks: $1"
}
expect_out_lacks() {
    ! grep -qF -- "$1" "$E2E_ROOT/out" || fail "stdout has: $1"
}

# ---- archives, trees, manifests, logs -----------------------------------

# make_archive WINPATH BASEDIR [MODE|PATH]...: an archive of the PATHs
# (relative to BASEDIR, a host directory), members named relative to it.
make_archive() {
    local archive base arg args=()
    archive=$(host "$1")
    base=$2
    shift 2
    for arg in "$@"; do
        case "$arg" in
        --*) args+=("$arg") ;;
        *) args+=("$base/$arg") ;;
        esac
    done
    mkdir -p "$(dirname "$archive")"
    fwarc create "$archive" --base "$base" "${args[@]}" >/dev/null || die "fwarc create $archive failed"
}

# snapshot WINPATH|HOSTPATH NAME: a byte-for-byte copy to compare with later.
snapshot() {
    local from
    from=$(host "$1")
    rm -rf "$E2E_ROOT/snap/$2"
    cp -a "$from" "$E2E_ROOT/snap/$2"
}
snap() { printf '%s\n' "$E2E_ROOT/snap/$1"; }

# same_tree A B: 0 when both host trees hold the same names, types and bytes.
same_tree() { diff -r --no-dereference "$1" "$2" >/dev/null 2>&1; }

# expect_tree WINPATH|HOSTPATH SNAPSHOT_OR_HOSTDIR: compares byte for byte.
expect_tree() {
    local actual expected
    actual=$(host "$1")
    expected=$2
    [ -d "$expected" ] || expected=$(snap "$2")
    if ! same_tree "$expected" "$actual"; then
        fail "tree $1 differs from $2:$(printf '\n')$(diff -r --no-dereference "$expected" "$actual" 2>&1 | head -20)"
    fi
}

# hive_keys FILE: every node of a .hive file as a sorted list of full paths
# (Values as path=value), so two manifests compare without regard to the
# walk order. Line ends must be CR LF, as the program writes them.
hive_keys() {
    awk '
        { sub(/\r$/, "") }
        {
            depth = 0
            while (substr($0, depth + 1, 1) == ".") depth++
            body = substr($0, depth + 1)
            if (body == "") next
            eq = index(body, "=")
            name = eq ? substr(body, 1, eq - 1) : body
            path = ""
            for (i = 0; i < depth; i++) path = path stack[i] "/"
            if (eq) print "/" path body
            else { stack[depth] = name; print "/" path name }
        }' "$1" | LC_ALL=C sort
}

# expect_manifest WINPATH <<'END' ... END: the saved manifest's nodes.
expect_manifest() {
    local file expected
    file=$(host "$1")
    expected=$(mktemp "$E2E_ROOT/expected.XXXXXX")
    LC_ALL=C sort >"$expected"
    if ! hive_keys "$file" | cmp -s "$expected" -; then
        fail "manifest $1 differs:$(printf '\n')$(hive_keys "$file" | diff "$expected" - | head -40)"
    fi
}

# log_lines WINPATH: the install log without time stamps and CR, so that
# lines read "[O] message".
log_lines() {
    local file
    file=$(host "$1")
    [ -f "$file" ] || return 0
    sed -E 's/\r$//; s#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' "$file"
}
# expect_log_has WINPATH LINE: one line of the stripped log equals LINE.
# The log is read whole before grep sees it: grep -q at the end of a pipe
# quits at the first match, and under pipefail the writer's SIGPIPE would
# turn a match into a failure whenever the log exceeds one pipe write.
expect_log_has() {
    local lines
    lines=$(log_lines "$1")
    grep -qxF -- "$2" <<<"$lines" || fail "install log lacks line: $2"
}
expect_log_lacks() {
    local lines
    lines=$(log_lines "$1")
    ! grep -qF -- "$2" <<<"$lines" || fail "install log has: $2"
}

expect_file() {
    local file
    file=$(host "$1")
    [ -f "$file" ] || { fail "missing file $1"; return; }
    [ "$(cat "$file")" = "$2" ] || fail "file $1 holds '$(cat "$file")', expected '$2'"
}
expect_no_file() {
    [ ! -e "$(host "$1")" ] || fail "file $1 should not exist"
}
# expect_scratch_gone: no scratch directory is left behind.
expect_scratch_gone() {
    [ -z "$(ls -A "$TMP")" ] || fail "scratch directory left behind: $(ls -A "$TMP")"
}

# reg_has KEY [NAME]: 0 when the key (or value) exists.
reg_has() {
    if [ $# -eq 2 ]; then
        fwmachine reg get "$1" "$2" >/dev/null 2>&1
    else
        fwmachine reg list "$1" >/dev/null 2>&1
    fi
}
