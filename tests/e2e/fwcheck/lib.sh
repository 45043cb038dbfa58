# Helpers of the fwcheck scenarios. Sourced after ../lib.sh.

fwcheck() { "$FWCHECK_BIN" "$@"; }

# Under Wine, fwcheck.exe goes beside the other programs in the prefix
# (../target_wine.sh put them in C:\fw) and runs as they do.
fwcheck_target_setup() {
    [ "$E2E_TARGET" = wine ] || return 0
    cp "$FWCHECK_BIN" "$WINEPREFIX/drive_c/fw/fwcheck.exe" || die "cannot copy fwcheck.exe"
    FWCHECK_BIN='C:\fw\fwcheck.exe'
    fwcheck() { wine_exec "$FWCHECK_BIN" "$@"; }
}
# sim_only WHY: a scenario that needs the simulated machine ends here
# under Wine, as skipped.
sim_only() {
    [ "$E2E_TARGET" = wine ] || return 0
    echo "e2e: $E2E_NAME does not run under Wine: $1" >&2
    exit 77
}

# check ARGS...: runs fwcheck; OUT its standard output (also in
# $E2E_ROOT/out), CODE its exit code, LAST its last line.
check() {
    fwcheck "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    CODE=$?
    OUT=$(cat "$E2E_ROOT/out")
    LAST=$(tail -n1 "$E2E_ROOT/out")
}

# check_json ARGS...: check ARGS... --json, and the document must follow
# the documented schema; it is kept in $E2E_ROOT/plan.json for plan_query.
check_json() {
    check "$@" --json
    cp "$E2E_ROOT/out" "$E2E_ROOT/plan.json"
    python3 "$FWCHECK_DIR/schema_check.py" "$FWCHECK_DIR/../../../docs/fwcheck-schema.json" \
        "$E2E_ROOT/out" >"$E2E_ROOT/schema.err" 2>&1 ||
        fail "fwcheck $* --json breaks the schema: $(head -c 2000 "$E2E_ROOT/schema.err")"
}

# plan_query EXPRESSION: evaluates a Python expression over the last JSON
# document, `d`, and prints the result (lists one item a line).
plan_query() {
    python3 - "$E2E_ROOT/plan.json" "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
value = eval(sys.argv[2], {"d": d})
if isinstance(value, (list, tuple)):
    for item in value:
        print(item)
else:
    print(value)
PY
}

# blocker_kinds: "severity kind" of every blocker of the last document.
blocker_kinds() {
    plan_query '[b["severity"] + " " + b["kind"] for b in d["blockers"]] + [b["severity"] + " " + b["kind"] for p in d["patches"] for b in p["blockers"]] + [b["severity"] + " " + b["kind"] for p in d["patches"] for c in p["components"] for b in c["blockers"]]'
}
expect_blocker() {
    local kinds
    kinds=$(blocker_kinds) || fail "cannot read the blockers of the last document"
    grep -qxF -- "$1" <<<"$kinds" || fail "no blocker '$1' (blockers: $(tr '\n' ';' <<<"$kinds"))"
}
