# KB200 is the last patch against ui: the Uninstall script runs before any
# file is touched, the PostUninstall script after the restore, and the
# component leaves the manifest.
. "$E2E_DIR/product.sh"
product_build
fw -m "$MANIFEST" -r KB200
expect_code 0
expect_out <<'END'

Uninstalling: KB200
Executing Uninstall scripts for ui from C:\Program Files\Acme\Widget
Executing script C:\Acme\Scripts\ui-uninstall.sh "C:\Program Files\Acme\Widget" in directory C:\Program Files\Acme\Widget.
Downgrading component `ui' rev 2 to rev 0.
Executing PostUninstall scripts for ui from C:\Program Files\Acme\Widget
Executing script C:\Acme\Scripts\ui-post.sh in directory C:\Program Files\Acme\Widget.
Removing last patch against component ui
Successfully removed patch `KB200'.
END
scripts_expected=$(printf 'uninstall present C:\\Program Files\\Acme\\Widget\npostuninstall present \n')
if [ "$E2E_TARGET" = wine ]; then
    # Wine starts a Unix program (these scripts are bash) without a process
    # handle: the wait fails at once and the removal goes on while the
    # script runs, so it may find the files already deleted or have not
    # yet written its line. What each script was given still shows; the
    # order against the files is the simulation's to check.
    for i in $(seq 200); do
        [ "$(wc -l <"$SCRIPT_LOG" 2>/dev/null)" = 2 ] && break
        sleep 0.05
    done
    scripts_seen=$(sed 's/^uninstall absent /uninstall present /' "$SCRIPT_LOG" 2>/dev/null | LC_ALL=C sort)
    scripts_expected=$(LC_ALL=C sort <<<"$scripts_expected")
else
    scripts_seen=$(cat "$SCRIPT_LOG" 2>/dev/null)
fi
[ "$scripts_seen" = "$scripts_expected" ] || fail "scripts ran as: $(cat "$SCRIPT_LOG")"
exp=$(expected_tree install.after install.before)
put "$exp" ui.dll ui0
rm "$exp/lang/en.txt"
expect_tree "$INSTALL" "$exp"
exp=$(expected_tree backup.after backup.before)
rm "$exp/ui-0.bak"
expect_tree "$BACKUP" "$exp"
expect_manifest_edit '^/Patches/KB200|^/Components/ui|^/Components/core/Revisions/2/RefCount' <<'END'
/Components/core/Revisions/2/RefCount=1
END
reg_has "$UNINSTALL_KEY\\KB200" && fail "uninstall entry KB200 still there"
expect_scratch_gone
