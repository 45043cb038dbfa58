# Force mode (-f, and -R "*", which implies it) names on the console, and in
# the install log, each component it deleted without a backup to restore.
. "$E2E_DIR/product.sh"
product_build

step "-f: the component whose backup is missing is named"
rm "$(host "$BACKUP\\core-2.bak")"
fw -m "$MANIFEST" -f -r KB400
expect_code 0
CORE_GONE="Force mode: component \`core' was deleted without a backup to restore (revision 2's backup is missing); its files of revision 3 are gone."
expect_out <<END

Uninstalling: KB400
$CORE_GONE
Downgrading component \`tools' rev 1 to rev 0.
Removing last patch against component tools
Successfully removed patch \`KB400'.
END
expect_log_has "$INSTALL_LOG" "[O] $CORE_GONE"

step "a backup that is there: nothing is named"
fw -m "$MANIFEST" -f -r KB300
expect_out_lacks "Force mode:"
expect_out_has "Successfully removed patch \`KB300'."

step "-R \"*\" implies it"
rm "$(host "$BACKUP\\ui-0.bak")"
fw -m "$MANIFEST" -R "*"
expect_code 0
expect_out_has "Force mode: component \`ui' was deleted without a backup to restore (revision 0's backup is missing); its files of revision 2 are gone."
[ "$(grep -c '^Force mode:' "$E2E_ROOT/out")" = 1 ] || fail "other components named: $(grep '^Force mode:' "$E2E_ROOT/out")"
expect_out_has "Successfully removed patch \`KB200'."
