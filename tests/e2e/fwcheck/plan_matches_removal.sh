# fwcheck on the example product before each removal: what it plans (files
# deleted and restored, backups consumed and deleted, scripts) is what the
# removal then does. Each plan is replayed on copies of the install and
# backup directories (deletions, then the planned archives extracted in
# order with fwarc) and the result must equal the real directories after
# the removal, byte for byte.
. "$E2E_DIR/product.sh"
product_build --service
# A PostUninstall script whose command names no directory: the removal runs
# it in the install directory, and the plan must say so.
SCRIPTS_DIR=$SCRIPTS awk '{ print } /^\.\.\.1=\$INSTALLDIR .*ui-post\.sh$/ { print "...2=" ENVIRON["SCRIPTS_DIR"] "\\ui-post.sh plain" }' \
    "$(host "$MANIFEST")" >"$E2E_ROOT/m" && mv "$E2E_ROOT/m" "$(host "$MANIFEST")"
grep -qxF "...2=$SCRIPTS\ui-post.sh plain" "$(host "$MANIFEST")" || die "no second PostUninstall script"

# replay_plan NAME: applies the last JSON plan to the snapshots NAME.install
# and NAME.backup (copies of the directories before the removal).
replay_plan() {
    local name=$1 install backup
    install=$(snap "$name.install")
    backup=$(snap "$name.backup")
    local sources
    sources=$(mktemp -d "$E2E_ROOT/sources.XXXXXX")
    cp -a "$backup/." "$sources"
    plan_query '[op for p in d["patches"] if p["outcome"] == "removed" for c in p["components"] for op in ["delete " + f["path"] for f in c["deletes"]] + ["extract " + a["path"] for a in c["archives"] if a["role"] != "delete"] + ["drop " + a["path"] for a in c["archives"] if a["role"] != "restore"]]' >"$E2E_ROOT/ops"
    local op path relative
    while read -r op path; do
        case "$op" in
        delete)
            relative=${path#"$INSTALL"\\}
            rm -f "$install/${relative//\\//}"
            ;;
        extract)
            fwarc extract "$sources/${path##*\\}" "$install" >/dev/null || fail "replay: cannot extract $path"
            ;;
        drop) rm -f "$backup/${path##*\\}" ;;
        esac
    done <"$E2E_ROOT/ops"
}

# removal_matches NAME FIXWRIGHT_ARGS...: plans with the same options, runs
# the removal, and compares.
removal_matches() {
    local name=$1
    shift
    snapshot "$INSTALL" "$name.install"
    snapshot "$BACKUP" "$name.backup"
    check_json -m "$MANIFEST" "$@"
    [ "$CODE" = 0 ] || fail "$name: fwcheck exit code $CODE"
    [ "$(plan_query 'd["ready"]')" = True ] || fail "$name: plan not ready"
    cp "$E2E_ROOT/plan.json" "$E2E_ROOT/$name.json"
    replay_plan "$name"
    local scripts
    scripts=$(plan_query '[s["command"] + "\t" + s["directory"] for p in d["patches"] for c in p["components"] for s in c["scripts"]]')
    fw -m "$MANIFEST" "$@"
    expect_code 0
    expect_tree "$INSTALL" "$name.install"
    expect_tree "$BACKUP" "$name.backup"
    local command directory
    while IFS=$'\t' read -r command directory; do
        [ -n "$command" ] || continue
        expect_log_has_text "Executing script $command in directory $directory."
    done <<<"$scripts"
    # Planned removals are exactly the ones that happened, in that order.
    local planned removed
    planned=$(plan_query '[p["name"] for p in d["patches"] if p["outcome"] == "removed"]')
    removed=$(sed -n "s/^Successfully removed patch \`\(.*\)'\.\r*$/\1/p" "$E2E_ROOT/out")
    [ "$planned" = "$removed" ] || fail "$name: planned $(echo $planned), removed $(echo $removed)"
}
expect_log_has_text() {
    local lines
    lines=$(log_lines "$INSTALL_LOG")
    grep -qF -- "$1" <<<"$lines" || fail "install log lacks: $1"
}

step "KB100: an inactive revision, its backup deleted unread"
removal_matches kb100 -r KB100
[ "$(plan_query 'd["patches"][0]["components"][0]["step"]')" = inactive ] || fail "KB100 is no inactive step"
step "KB400: core 3 -> 2 from three backups, tools back to before any patch"
removal_matches kb400 -r KB400
[ "$(plan_query '" ".join(c["step"] for c in d["patches"][0]["components"])')" = "downgrade last" ] ||
    fail "KB400 steps: $(plan_query '[c["step"] for c in d["patches"][0]["components"]]')"
step "the rest with -R '*': each plan sees what the ones before it changed"
removal_matches all -R '*'
[ "$(plan_query 'len(d["patches"])')" = 2 ] || fail "-R '*' plans $(plan_query '[p["name"] for p in d["patches"]]')"
# ui's scripts, with their command lines as the removal runs them.
grep -qF 'ui-uninstall.sh' "$E2E_ROOT/all.json" || fail "no Uninstall script planned"
[ "$(plan_query '[s["directory"] for p in d["patches"] for c in p["components"] for s in c["scripts"] if s["command"].endswith(" plain")]')" = "$INSTALL" ] ||
    fail "the script without a directory is not planned in the install directory"
step "after the last removal nothing is left to plan"
check -m "$MANIFEST"
expect_code 0
[ "$LAST" = "fwcheck: ready: no patch to remove" ] || fail "last line: $LAST"
check_json -m "$MANIFEST" --list
[ "$(plan_query 'len(d["patches"])')" = 0 ] || fail "patches listed after the last removal"
