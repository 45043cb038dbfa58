# On the older family (no delayed MoveFileExA) files in use wait for the
# reboot in WININIT.INI's [rename] section: the removal succeeds, the reboot
# replaces and deletes them, and a removal that rolls back leaves
# WININIT.INI byte for byte as it was.
. "$E2E_DIR/product.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: the older family's reboot is the simulated machine's" >&2
    exit 77
fi
product_build
fwmachine family 9x || die "family"
P3="$INSTALL\\plugins\\p3.dll"
CORE="$INSTALL\\core.dll"
WININIT=$(host 'C:\Windows\WININIT.INI')
mkdir -p "$(dirname "$WININIT")" "$(host "$INSTALL")/InstallORV"
# Another program's operation and settings, which must outlive everything.
printf '[misc]\r\nkeep=1\r\n[rename]\r\nNUL=C:\\OTHER.TMP\r\n' >"$WININIT"
cp "$WININIT" "$E2E_ROOT/wininit.before"
rm -rf "$E2E_ROOT/pristine"
cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"

step "a rolled-back removal leaves WININIT.INI as it was"
corrupt_archive "$BACKUP\\core-2.bak"
hold_files r "$P3" "$CORE"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Rollback complete."
cmp -s "$WININIT" "$E2E_ROOT/wininit.before" || fail "WININIT.INI changed: $(cat -A "$WININIT")"
release_files

step "files in use are replaced and deleted by the reboot"
rm -rf "$FIXWRIGHT_MACHINE" && cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
hold_files r "$P3" "$CORE"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
expect_out_lacks "Unable to update Windows Registry"
pending=$(fwmachine pending)
grep -qx 'delete C:\\OTHER.TMP' <<<"$pending" || fail "the other program's operation: $pending"
grep -qi "^delete .*plugins.p3.dll" <<<"$pending" || fail "p3.dll not pending: $pending"
grep -qi "^rename .* -> .*core.dll$" <<<"$pending" || fail "core.dll not pending: $pending"
grep -qi '^NUL=.*p3.dll' "$WININIT" || fail "WININIT.INI: $(cat "$WININIT")"
reg=$(fwmachine reg get 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' PendingFileRenameOperations 2>/dev/null)
[ -z "$reg" ] || fail "the NT list was used: $reg"
release_files
fwmachine reboot || fail "reboot"
[ -z "$(fwmachine pending)" ] || fail "left after the reboot: $(fwmachine pending)"
[ -e "$(host "$P3")" ] && fail "p3.dll still there"
[ "$(cat "$(host "$CORE")")" = core2 ] || fail "core.dll holds $(cat "$(host "$CORE")")"
grep -q '^keep=1' "$WININIT" || fail "the other settings went: $(cat "$WININIT")"
grep -qi '^\[rename\]' "$WININIT" && fail "[rename] left: $(cat "$WININIT")"
