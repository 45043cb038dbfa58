# Helpers of the Wine scenarios (they run on the simulated machine too, so
# that the two can be compared). Sourced after product.sh.

# hold_start SHARE WINPATH...: another process keeps the files open with
# that sharing (fwmachine hold) until hold_stop; waits until it holds them.
hold_start() {
    local share=$1 i
    shift
    HOLD_FIFO="$E2E_ROOT/hold.fifo"
    rm -f "$HOLD_FIFO" && mkfifo "$HOLD_FIFO"
    fwmachine hold --share="$share" "$@" <"$HOLD_FIFO" >"$E2E_ROOT/hold.out" 2>&1 &
    HOLD_PID=$!
    E2E_BG_PIDS+=("$HOLD_PID")
    exec 8>"$HOLD_FIFO"
    for i in $(seq 200); do
        grep -q held "$E2E_ROOT/hold.out" && return
        kill -0 "$HOLD_PID" 2>/dev/null || break
        sleep 0.05
    done
    die "fwmachine hold did not hold $*: $(cat "$E2E_ROOT/hold.out")"
}
# hold_stop: closes the holder's standard input and waits until it has ended.
hold_stop() {
    exec 8>&-
    wait "$HOLD_PID" 2>/dev/null
}

# expect_pending <<'END' ... END: the pending reboot operations, in order.
expect_pending() {
    local expected pending
    expected=$(cat)
    pending=$(fwmachine pending)
    # The older family's list (WININIT.INI's [rename]) holds short 8.3 names,
    # which Wine makes up: there the operations are compared, and the reboot
    # step shows they name the right files.
    if [ "${E2E_WINE_FAMILY:-}" = 9x ]; then
        expected=$(printf '%s\n' "$expected" | cut -d' ' -f1)
        pending=$(printf '%s\n' "$pending" | cut -d' ' -f1)
    fi
    [ "$pending" = "$expected" ] ||
        fail "pending reboot operations:$(printf '\n')$(fwmachine pending)$(printf '\n')expected:$(printf '\n')$expected"
}

# expect_locked_log <<'END' ... END: InstallORV\locked.log, CR LF lines.
expect_locked_log() {
    local file expected
    file=$(host "$INSTALL\\InstallORV\\locked.log")
    expected=$(sed 's/$/\r/')
    [ -f "$file" ] || { fail "no locked-file log"; return; }
    [ "$(cat "$file")" = "$expected" ] || fail "locked.log holds:$(printf '\n')$(cat -A "$file")"
}

# machine_restore: install and backup directories, manifest and the patch
# uninstall entries as product_build left them (snapshots taken by it).
machine_restore() {
    local kb
    rm -rf "$(host "$INSTALL")" "$(host "$BACKUP")"
    cp -a "$(snap install.before)" "$(host "$INSTALL")"
    cp -a "$(snap backup.before)" "$(host "$BACKUP")"
    cp "$E2E_ROOT/snap/manifest.before" "$(host "$MANIFEST")"
    for kb in KB100 KB200 KB300 KB400; do
        fwmachine reg set "$UNINSTALL_KEY\\$kb" DisplayName REG_SZ "Acme Widget $kb" || die "reg set"
    done
    rm -rf "$TMP" && mkdir -p "$TMP"
}

# program WINPATH ARGS...: runs a Windows program that the scenario put on
# the machine (a copy of one of the tools) to its end, as a program there
# would be started: the Windows executable under Wine, the simulated one
# through its host path. Sets OUT, CODE and $E2E_ROOT/err as fw does.
program() {
    local path=$1
    shift
    if [ "$E2E_TARGET" = wine ]; then
        wine_exec "$path" "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    else
        # A host path the program wrote with Windows separators.
        path=$(host "$path")
        "${path//\\//}" "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    fi
    CODE=$?
    OUT=$(cat "$E2E_ROOT/out")
}

# install_tool NAME WINDIR: copies the tool NAME (fixwright, fwunist,
# fwmachine) into WINDIR as NAME.exe, as a product's set-up installs them.
install_tool() {
    local from
    case "$1" in
    fixwright) from=$FW_BIN ;;
    fwunist) from=$FWUNIST_BIN ;;
    fwmachine) from=$FWMACHINE_BIN ;;
    esac
    mkdir -p "$(host "$2")"
    cp "$(host "$from")" "$(host "$2")/$1.exe" || die "cannot install $1 into $2"
}

# expect_err_has TEXT: standard error contains TEXT.
expect_err_has() {
    grep -qF -- "$1" "$E2E_ROOT/err" || fail "stderr lacks: $1 (stderr: $(head -c 500 "$E2E_ROOT/err"))"
}

# expect_log_contains WINPATH TEXT: some line of the stripped log holds TEXT.
expect_log_contains() {
    local lines
    lines=$(log_lines "$1")
    grep -qF -- "$2" <<<"$lines" || fail "install log lacks: $2"
}

# slow_product_build FILES: the product, with FILES more 100 KB files in
# core's revision 2 (bzip2 members of its backup), so that a removal takes
# long enough to be cut short at many moments; snapshots of the state before.
slow_product_build() {
    product_build
    local i files_section=""
    for i in $(seq "$1"); do
        head -c 100000 /dev/urandom >"$SRC/core-2/data$i.bin"
        cp "$SRC/core-2/data$i.bin" "$(host "$INSTALL")/data$i.bin"
        files_section+=".....d$i=data$i.bin"$'\n'
    done
    make_archive "$BACKUP\\core-2.bak" "$SRC/core-2" core.dll --stored extra.dat --bzip2 $(cd "$SRC/core-2" && ls data*.bin)
    awk -v extra="$files_section" '{ print } /^\.\.\.\.\.3=plugins\\p3.dll\r?$/ { printf "%s", extra }' \
        "$(host "$MANIFEST")" >"$E2E_ROOT/m" && mv "$E2E_ROOT/m" "$(host "$MANIFEST")"
    snapshot "$INSTALL" install.before
    snapshot "$BACKUP" backup.before
    cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"
}

now_ms() { local t=${EPOCHREALTIME/./}; printf '%s\n' "$((10#$t / 1000))"; }
