# Member names a backup should not hold. An absolute name is written where
# it points, outside the install directory, and journalled like any other
# target (a rolled-back removal takes it away again): fwcheck warns of each.
# A name Windows refuses as a file (a device, a stream) is a damaged member:
# fwcheck names it as an error, and the removal fails on it and rolls back,
# leaving nothing for the reboot.
. "$E2E_DIR/product.sh"
product_build
ELSEWHERE='C:\Acme\Elsewhere\note.txt'
put "$SRC" note.txt "written outside"
put "$SRC" device.txt "never a device"

step "an absolute member: a warning, then written where it points"
fwarc create "$(host "$BACKUP\\core-0.bak")" --base "$SRC/core-0" "$SRC/core-0/core.dll" \
    --name "$ELSEWHERE" "$SRC/note.txt" || die "fwarc create"
snapshot "$BACKUP" backup.before
check_json -m "$MANIFEST" -r KB400
[ "$CODE" = 0 ] || fail "fwcheck exit code $CODE with an absolute member"
expect_blocker "warning absolute-member"
[ "$(plan_query '[b["path"] for c in d["patches"][0]["components"] for b in c["blockers"] if b["kind"] == "absolute-member"]')" = "$ELSEWHERE" ] ||
    fail "the warning does not name $ELSEWHERE"
check -m "$MANIFEST" -r KB400
expect_out_has "member $ELSEWHERE is an absolute name: it is written at $ELSEWHERE, outside the install directory"

step "journalled: a removal that fails later takes it away again"
cp "$(host "$BACKUP")/core-2.bak" "$E2E_ROOT/core-2.bak"
corrupt_archive "$BACKUP\\core-2.bak"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Rollback complete."
[ ! -e "$(host "$ELSEWHERE")" ] || fail "$ELSEWHERE left behind by a rolled-back removal"
cp "$E2E_ROOT/core-2.bak" "$(host "$BACKUP")/core-2.bak"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
[ "$(cat "$(host "$ELSEWHERE")")" = "written outside" ] || fail "$ELSEWHERE not written"

step "a member named as a device: an error, and a damaged member to the removal"
for name in CON 'lang\aux.txt' 'net.dll:hidden'; do
    fwarc create "$(host "$BACKUP\\net-0.bak")" --base "$SRC/net-0" "$SRC/net-0/net.dll" \
        --name "$name" "$SRC/device.txt" || die "fwarc create"
    check_json -m "$MANIFEST" -r KB300
    [ "$CODE" = 1 ] || fail "$name: fwcheck exit code $CODE"
    expect_blocker "error refused-member"
    before=$(find "$(host "$INSTALL")" | sort)
    fw -m "$MANIFEST" -r KB300
    expect_code 0
    expect_out_has "Failed to extract archive \`C:\\Acme\\Backup\\net-0.bak': error 3"
    expect_out_has "Rollback complete."
    [ -z "$(fwmachine pending)" ] || fail "$name: reboot operations left: $(fwmachine pending)"
    [ "$(find "$(host "$INSTALL")" | sort)" = "$before" ] || fail "$name: the install directory changed"
done
