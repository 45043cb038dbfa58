# Each thing that stands in a removal's way, found by fwcheck before the
# removal runs, with its weight, the exit code and the last line; the JSON
# document of each follows the schema, and the schema check itself refuses
# a document that does not.
. "$E2E_DIR/product.sh"
product_build

# expect_plan CODE LAST_LINE_START: the last text report's exit code and
# the beginning of its last line.
expect_plan() {
    [ "$CODE" = "$1" ] || fail "fwcheck exit code $CODE, expected $1: $(tail -n 20 "$E2E_ROOT/out")"
    case "$LAST" in "$2"*) ;; *) fail "last line '$LAST', expected '$2...'" ;; esac
}
ready='fwcheck: ready: '
not_ready='fwcheck: not ready: '

step "nothing in the way"
check -m "$MANIFEST"
expect_plan 0 "${ready}4 removals planned"
check_json -m "$MANIFEST"
[ "$(blocker_kinds)" = "" ] || fail "blockers on a sound product: $(blocker_kinds)"

step "the manifest found as fixwright finds it: -p through the patch registry file"
sysdir=$(host 'C:\Windows\System32')
mkdir -p "$sysdir"
printf 'Acme Widget=%s\r\n' "$MANIFEST" >"$sysdir/zelpatches.hive"
check -p "Acme Widget" -r KB100
expect_plan 0 "${ready}1 removal planned"
expect_out_has "fwcheck: manifest $MANIFEST"
check -p "Nobody"
expect_plan 2 'fwcheck: the manifest cannot be loaded: no manifest found'

step "a missing backup: refused without -f, passed over with it"
mv "$(host "$BACKUP")/core-2.bak" "$E2E_ROOT/core-2.bak"
check -m "$MANIFEST" -r KB400
expect_plan 1 "${not_ready}1 of 1 planned removal would fail"
expect_out_has 'C:\Acme\Backup\core-2.bak of revision 2 is missing'
check_json -m "$MANIFEST" -r KB400
expect_blocker "error missing-backup"
expect_blocker "error check-fails"
check_json -m "$MANIFEST" -r KB400 -f
[ "$CODE" = 0 ] || fail "-f: exit code $CODE"
expect_blocker "warning missing-backup"
[ "$(plan_query 'd["patches"][0]["components"][0]["step"]')" = forced ] || fail "not a forced step"
mv "$E2E_ROOT/core-2.bak" "$(host "$BACKUP")/core-2.bak"

step "a damaged member, named, in a backup that is read but not consumed"
corrupt_archive "$BACKUP\\core-0.bak"
check -m "$MANIFEST" -r KB400
expect_plan 1 "$not_ready"
expect_out_has 'C:\Acme\Backup\core-0.bak is damaged (error 3 (not a backup archive, or a damaged member) in member core.dll)'
check_json -m "$MANIFEST" -r KB400
expect_blocker "error damaged-backup"
[ "$(plan_query '[a["failedMember"] for c in d["patches"][0]["components"] for a in c["archives"] if a["state"] == "damaged"]')" = core.dll ] ||
    fail "damaged member not named"
# KB100 deletes the inactive backup of core 1 unread: its removal is sound.
check -m "$MANIFEST" -r KB100
expect_plan 0 "$ready"
cp "$(snap backup.before)/core-0.bak" "$(host "$BACKUP")/core-0.bak"

step "a file held now: with read sharing it waits for the reboot, without it blocks"
for share in r none; do
    # A stand-in program that holds the file until it is ended.
    bg_fwmachine_ready running product --hold "$INSTALL\\tool.exe:$share"
    check_json -m "$MANIFEST" -r KB400
    state=$(plan_query '[f["state"] for c in d["patches"][0]["components"] for f in c["deletes"] if f["path"].endswith("tool.exe")]')
    if [ $share = r ]; then
        [ "$state" = held ] || fail "held with read sharing: state $state"
        [ "$CODE" = 0 ] || fail "held with read sharing: exit code $CODE"
        expect_blocker "note file-held"
        check -m "$MANIFEST" -r KB400
        expect_out_has 'delete C:\Program Files\Acme\Widget\tool.exe (held by another program: waits for the reboot)'
    else
        [ "$state" = unreadable ] || fail "held without sharing: state $state"
        [ "$CODE" = 1 ] || fail "held without sharing: exit code $CODE"
        expect_blocker "error file-unreadable"
    fi
    kill "$BG_PID"
    wait "$BG_PID" 2>/dev/null
done

if [ "$E2E_TARGET" = sim ]; then
    step "a held file on a network drive cannot wait for the reboot"
    fwmachine reg set 'HKLM\Software\Wine\Drives' c: REG_SZ network || die "reg set"
    bg_fwmachine_ready running product --hold "$INSTALL\\tool.exe:r"
    check_json -m "$MANIFEST" -r KB400
    [ "$CODE" = 1 ] || fail "network drive, held file: exit code $CODE"
    expect_blocker "error file-held-network"
    kill "$BG_PID"
    wait "$BG_PID" 2>/dev/null
    fwmachine reg delete 'HKLM\Software\Wine\Drives' c:

    step "on the older family a held file waits for the reboot too (in WININIT.INI)"
    fwmachine family 9x
    bg_fwmachine_ready running product --hold "$INSTALL\\tool.exe:r"
    check_json -m "$MANIFEST" -r KB400
    [ "$CODE" = 0 ] || fail "9x, held file: exit code $CODE"
    expect_blocker "note file-held"
    kill "$BG_PID"
    wait "$BG_PID" 2>/dev/null
    fwmachine family nt
fi

step "a dead removal's journal, and a removal running now"
marker="$(host "$MANIFEST").lock"
mkdir -p "$E2E_ROOT/tmp/.fwrt7/journal"
printf '%s\r\n' "$E2E_ROOT/tmp/.fwrt7/journal" >"$marker"
check_json -m "$MANIFEST" -r KB100
[ "$CODE" = 0 ] || fail "dead journal: exit code $CODE"
expect_blocker "warning dead-removal"
[ "$(plan_query 'd["blockers"][0]["path"]')" = "$E2E_ROOT/tmp/.fwrt7/journal" ] || fail "journal not named"
# Its journal was open and something deleted it: no removal may run.
rm -rf "$E2E_ROOT/tmp/.fwrt7"
printf '%s\r\njournal open\r\n' "$E2E_ROOT/tmp/.fwrt7/journal" >"$marker"
check_json -m "$MANIFEST" -r KB100
expect_blocker "error journal-missing"
[ "$(plan_query 'd["blockers"][0]["path"]')" = "$MANIFEST.lock" ] || fail "marker not named: $(plan_query 'd["blockers"][0]["path"]')"
bg_fwmachine_ready running product --hold "$MANIFEST.lock:none"
check -m "$MANIFEST" -r KB100
expect_plan 1 "${not_ready}fixwright would stop"
check_json -m "$MANIFEST" -r KB100
expect_blocker "error removal-running"
kill "$BG_PID"
wait "$BG_PID" 2>/dev/null
rm -rf "$marker" "$E2E_ROOT/tmp/.fwrt7"

step "a patch that is not there, and a manifest that cannot be loaded"
check -m "$MANIFEST" -r KB999
expect_plan 1 "$not_ready"
check_json -m "$MANIFEST" -r KB999
expect_blocker "error not-found"
check -m 'C:\nowhere\.manifest.hive'
expect_plan 2 'fwcheck: the manifest cannot be loaded'
check_json -m 'C:\nowhere\.manifest.hive'
[ "$CODE" = 2 ] && [ "$(plan_query 'd["document"]')" = failure ] || fail "no failure document (code $CODE)"

step "-R stops at the first removal that would fail; the rest are not reached"
mv "$(host "$BACKUP")/tools-0.bak" "$E2E_ROOT/tools-0.bak"
check_json -m "$MANIFEST" -R KB
[ "$(plan_query '[p["name"] + " " + p["outcome"] for p in d["patches"]]' | tr '\n' ',')" = "KB100 removed,KB400 fails,KB300 not-reached,KB200 not-reached," ] ||
    fail "-R KB: $(plan_query '[p["name"] + " " + p["outcome"] for p in d["patches"]]' | tr '\n' ',')"
mv "$E2E_ROOT/tools-0.bak" "$(host "$BACKUP")/tools-0.bak"

step "the product's service, seen running, is to be stopped"
fwmachine service create WidgetSvc "\"$FWMACHINE_BIN\" product --service WidgetSvc --lock WidgetLock" >/dev/null
sed -i 's/^\.InstallLog=/.ServiceName=WidgetSvc\r\n.LockName=WidgetLock\r\n.InstallLog=/' "$(host "$MANIFEST")"
service_start_and_wait
check_json -m "$MANIFEST" --list
[ "$(plan_query 'd["product"]["serviceState"]')" = running ] || fail "service not seen running"
[ "$(plan_query '[p["name"] + ":" + ",".join(c["name"] + str(c["revision"]) for c in p["components"]) for p in d["patches"]]' | tr '\n' ' ')" = "KB100:core1 KB400:core3,tools1 KB300:core2,net4 KB200:core2,ui2 " ] ||
    fail "list: $(plan_query '[p["name"] for p in d["patches"]]')"
check -m "$MANIFEST" -r KB100
expect_out_has 'the service WidgetSvc is running: it is stopped first and started again at the end'

step "the schema check refuses what the schema does not allow"
for edit in 'del d["patches"]' 'd["patches"][0]["outcome"] = "maybe"' 'd["extra"] = 1' 'd["product"]["lockHeld"] = "no"'; do
    python3 -c "import json,sys; d=json.load(open(sys.argv[1])); $edit; json.dump(d, open(sys.argv[2], 'w'))" \
        "$E2E_ROOT/plan.json" "$E2E_ROOT/edited.json"
    ! python3 "$FWCHECK_DIR/schema_check.py" "$FWCHECK_DIR/../../../docs/fwcheck-schema.json" "$E2E_ROOT/edited.json" >/dev/null ||
        fail "the schema check accepts a document with: $edit"
done
