# An attacker for the end-to-end scenarios: a process of another host user
# (nobody, an ordinary account of the simulated machine) that acts against a
# removal run by root, the administrator. Sourced after product.sh.
#
# attack_setup makes the machine one that every account can reach and sets
# TMP to C:\Windows\Temp with host mode 1777, where every account may create,
# as the deployment agents' TMP is. attack_hook_scripts makes the product's
# ui scripts (which KB200's removal runs before its files change and after
# its restore) run the attacker's ATTACK_STEP function as nobody, so that
# the attacker acts while the scratch directory and the journal are alive;
# attack_loop_start adds an attacker that keeps trying in the background.
# Whatever the attacker managed is a line in $ATTACK_LOG.

ATTACKER=nobody
ATTACKER_GROUP=nogroup

as_attacker() { setpriv --reuid="$ATTACKER" --regid="$ATTACKER_GROUP" --clear-groups "$@"; }

attack_setup() {
    if [ "$E2E_TARGET" != sim ] || [ "$(id -u)" != 0 ] || ! id "$ATTACKER" >/dev/null 2>&1 ||
        ! command -v setpriv >/dev/null; then
        echo "e2e: attack scenarios need the simulated machine, root, setpriv and the user $ATTACKER" >&2
        exit 77
    fi
    # The attacker must reach the machine (and the programs: their build tree
    # is world-readable) to act on it at all.
    chmod 0755 "$E2E_ROOT"
    TMP='C:\Windows\Temp'
    export TMP
    TMP_HOST=$(host "$TMP")
    mkdir -p "$TMP_HOST"
    chmod 1777 "$TMP_HOST"
    ATTACK_LOG="$E2E_ROOT/attack.log"
    : >"$ATTACK_LOG"
    chmod 0666 "$ATTACK_LOG"
    as_attacker test -w "$TMP_HOST" || die "the attacker cannot write to $TMP_HOST"
}

# attack_note TEXT: what the attacker managed (run as the attacker).
attack_note() { printf '%s\n' "$*" >>"$ATTACK_LOG"; }

# attack_plant DIR TAG TARGET: the attacker tries to add a file and a link
# to TARGET in DIR and in every directory below it; notes what it managed.
attack_plant() {
    local dir=$1 tag=$2 target=$3 d
    while IFS= read -r -d '' d; do
        [ -L "$d" ] && continue
        if (printf 'planted\n' >"$d/planted.$tag") 2>/dev/null; then
            attack_note "file $d/planted.$tag"
        fi
        if ln -s "$target" "$d/link.$tag" 2>/dev/null; then
            attack_note "link $d/link.$tag"
        fi
    done < <(find "$dir" -mindepth 1 -type d -print0 2>/dev/null)
}

# The attacker's code, for as_attacker bash: the functions above and its
# settings, so that a step it is given runs in a shell of its own.
attack_program() {
    declare -f attack_note attack_plant
    printf 'ATTACK_LOG=%q\nTMP_HOST=%q\nVICTIM_HOST=%q\n' "$ATTACK_LOG" "$TMP_HOST" "${VICTIM_HOST:-}"
    declare -f ATTACK_STEP 2>/dev/null
}

# attack_keep / attack_reset: the machine as it is now, and put back.
attack_keep() {
    rm -rf "$E2E_ROOT/pristine"
    cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"
}
attack_reset() {
    e2e_end_machine_processes
    rm -rf "$FIXWRIGHT_MACHINE"
    cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
    : >"$ATTACK_LOG"
    rm -f "$SCRIPT_LOG"
}

# attack_hook_scripts: the ui scripts run ATTACK_STEP PHASE as the attacker
# (PHASE uninstall, then postuninstall) before they record themselves.
attack_hook_scripts() {
    attack_program >"$E2E_ROOT/attacker.sh"
    chmod 0644 "$E2E_ROOT/attacker.sh"
    local name phase
    for name in ui-uninstall.sh:uninstall ui-post.sh:postuninstall; do
        phase=${name#*:}
        name=${name%%:*}
        cat >"$(host "$SCRIPTS")/$name" <<SCRIPT
#!/bin/bash
setpriv --reuid=$ATTACKER --regid=$ATTACKER_GROUP --clear-groups bash -c '. "$E2E_ROOT/attacker.sh"; ATTACK_STEP $phase'
echo "$phase \$*" >>"$SCRIPT_LOG"
SCRIPT
        chmod +x "$(host "$SCRIPTS")/$name"
    done
}

# attack_loop_start: the attacker runs ATTACK_STEP loop over and over in the
# background until attack_loop_stop.
attack_loop_start() {
    attack_program >"$E2E_ROOT/attacker.sh"
    chmod 0644 "$E2E_ROOT/attacker.sh"
    rm -f "$E2E_ROOT/attack.stop"
    as_attacker bash -c ". \"$E2E_ROOT/attacker.sh\"; until [ -e \"$E2E_ROOT/attack.stop\" ]; do ATTACK_STEP loop; done" &
    ATTACK_LOOP_PID=$!
    E2E_BG_PIDS+=("$ATTACK_LOOP_PID")
}
attack_loop_stop() {
    touch "$E2E_ROOT/attack.stop"
    wait "$ATTACK_LOOP_PID" 2>/dev/null
}

# attack_victim WINPATH: a tree of root's that the attacker cannot change
# itself, for its links to point at; expect_victim_whole checks it.
attack_victim() {
    VICTIM=$1
    VICTIM_HOST=$(host "$VICTIM")
    local dir=$VICTIM_HOST
    mkdir -p "$dir/sub"
    printf 'precious\n' >"$dir/precious.txt"
    printf 'precious\n' >"$dir/sub/deep.txt"
    chmod -R go-w "$dir"
    snapshot "$VICTIM" victim
}
expect_victim_whole() {
    expect_tree "$VICTIM" victim
}

# expect_attack_failed: the attacker managed nothing.
expect_attack_failed() {
    [ ! -s "$ATTACK_LOG" ] || fail "the attacker managed: $(head -5 "$ATTACK_LOG")"
}

# expect_tmp_empty: no scratch directory is left in TMP.
expect_tmp_empty() {
    [ -z "$(ls -A "$TMP_HOST")" ] || fail "left in TMP: $(ls -A "$TMP_HOST")"
}
