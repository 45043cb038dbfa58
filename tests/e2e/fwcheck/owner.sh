# fwcheck --owner: for each path, the component revisions whose file lists
# name it (any spelling of case and separators), the patches that use each
# (in the removal's walk order), and whether the file is there; text and
# JSON alike.
. "$E2E_DIR/product.sh"
product_build

step "spellings of one file find the same revisions"
for spelling in "$INSTALL\\plugins\\p3.dll" 'c:/program files/ACME/widget/Plugins/P3.DLL' 'plugins\p3.dll' 'PLUGINS/p3.dll'; do
    check -m "$MANIFEST" --owner "$spelling"
    [ "$CODE" = 0 ] || fail "exit code $CODE for $spelling"
    expect_out_has "  core revision 3 (current), as \`plugins\\p3.dll': patch KB400"
    expect_out_has ": there now"
done

step "a file of several revisions and patches, one of none, one gone"
rm "$(host "$INSTALL\\extra.dat")"
check -m "$MANIFEST" --owner core.dll extra.dat readme.txt
[ "$CODE" = 1 ] || fail "exit code $CODE with an unlisted path"
expect_out <<END
fwcheck: manifest $MANIFEST
$INSTALL\\core.dll: there now
  core revision 1, as \`core.dll': patch KB100
  core revision 2, as \`core.dll': patches KB300, KB200
  core revision 3 (current), as \`core.dll': patch KB400
$INSTALL\\extra.dat: not there now
  core revision 2, as \`extra.dat': patches KB300, KB200
  core revision 3 (current), as \`extra.dat': patch KB400
$INSTALL\\readme.txt: there now
  no component revision of the manifest lists it
fwcheck: some path is listed by no component revision
END

step "--json follows the schema"
check_json -m "$MANIFEST" --owner 'TOOL.EXE' readme.txt
[ "$CODE" = 1 ] || fail "exit code $CODE"
plan_query 'd["document"] == "owner" and d["exitCode"] == 1' >/dev/null || fail "not an owner document: $OUT"
[ "$(plan_query 'repr([(o["component"], o["revision"], o["current"], o["patches"]) for o in d["files"][0]["owners"]])')" = "[('tools', 1, True, ['KB400'])]" ] ||
    fail "tool.exe owners: $(plan_query 'd["files"][0]')"
[ "$(plan_query 'repr((d["files"][1]["state"], d["files"][1]["owners"]))')" = "('present', [])" ] ||
    fail "readme.txt: $(plan_query 'd["files"][1]')"

step "after a removal, the revision it dropped lists the file no more"
fw -m "$MANIFEST" -r KB100
check -m "$MANIFEST" --owner core.dll
expect_out_lacks "core revision 1"
grep -qE "^  core revision 2, as \`core.dll': patches (KB200, KB300|KB300, KB200)\$" "$E2E_ROOT/out" ||
    fail "core revision 2: $(cat "$E2E_ROOT/out")"

step "--owner without a path is refused"
check -m "$MANIFEST" --owner
[ "$CODE" = 1 ] || fail "exit code $CODE"
grep -qF "fwcheck: --owner: needs a path" "$E2E_ROOT/err" || fail "stderr: $(cat "$E2E_ROOT/err")"
