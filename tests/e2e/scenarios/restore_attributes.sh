# A read-only (and hidden) product file is no file in use: its removal
# deletes it now, nothing waits for the reboot, and the file restored in its
# place keeps the attributes the removed revision's file had; a removal
# that rolls back puts the file back as it was.
. "$E2E_DIR/product.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: reads the simulated machine's attributes" >&2
    exit 77
fi
product_build
CORE=$(host "$INSTALL\\core.dll")
mkdir -p "$(host "$INSTALL")/InstallORV"
# attrs HOSTFILE: "readonly" and/or "hidden", as the machine keeps them.
attrs() {
    python3 - "$1" <<'PY'
import os, stat, struct, sys
path = sys.argv[1]
out = []
if not os.stat(path).st_mode & 0o222:
    out.append("readonly")
try:
    if struct.unpack("<I", os.getxattr(path, "user.fixwright.attributes"))[0] & 2:
        out.append("hidden")
except OSError:
    pass
print(" ".join(out))
PY
}
python3 -c 'import os,struct,sys; os.setxattr(sys.argv[1], "user.fixwright.attributes", struct.pack("<I", 2|32))' "$CORE" ||
    { echo "e2e: no extended attributes here" >&2; exit 77; }
chmod a-w "$CORE"
[ "$(attrs "$CORE")" = "readonly hidden" ] || die "attributes not set: $(attrs "$CORE")"
rm -rf "$E2E_ROOT/pristine"
cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"

step "a removal that rolls back puts the file back as it was"
corrupt_archive "$BACKUP\\core-2.bak"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Rollback complete."
[ "$(cat "$CORE")" = core3 ] || fail "core.dll holds $(cat "$CORE")"
[ "$(attrs "$CORE")" = "readonly hidden" ] || fail "core.dll attributes: $(attrs "$CORE")"
[ -z "$(fwmachine pending)" ] || fail "pending: $(fwmachine pending)"

step "the removal deletes it now and the restored file keeps its attributes"
rm -rf "$FIXWRIGHT_MACHINE" && cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
expect_out_lacks "wait for the next restart"
[ -z "$(fwmachine pending)" ] || fail "pending: $(fwmachine pending)"
[ -e "$CORE"X ] && fail "core.dll was moved aside"
[ "$(cat "$CORE")" = core2 ] || fail "core.dll holds $(cat "$CORE")"
[ "$(attrs "$CORE")" = "readonly hidden" ] || fail "core.dll attributes: $(attrs "$CORE")"
