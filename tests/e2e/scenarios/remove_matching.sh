# -R with a pattern: every matching patch in walk order, each saved as it
# is removed; without -l or -r the patches are listed first.
. "$E2E_DIR/product.sh"
product_build
fw -m "$MANIFEST" -R KB
expect_code 0
expect_out <<'END'
KB100
KB400
KB300
KB200

Uninstalling: KB100
Deleting inactive revision 1 of component `core'.
Successfully removed patch `KB100'.

Uninstalling: KB400
Downgrading component `core' rev 3 to rev 2.
Downgrading component `tools' rev 1 to rev 0.
Removing last patch against component tools
Successfully removed patch `KB400'.

Uninstalling: KB300
Downgrading component `net' rev 4 to rev 0.
Removing last patch against component net
Successfully removed patch `KB300'.

Uninstalling: KB200
Downgrading component `core' rev 2 to rev 0.
Removing last patch against component core
Executing Uninstall scripts for ui from C:\Program Files\Acme\Widget
Executing script C:\Acme\Scripts\ui-uninstall.sh "C:\Program Files\Acme\Widget" in directory C:\Program Files\Acme\Widget.
Downgrading component `ui' rev 2 to rev 0.
Executing PostUninstall scripts for ui from C:\Program Files\Acme\Widget
Executing script C:\Acme\Scripts\ui-post.sh in directory C:\Program Files\Acme\Widget.
Removing last patch against component ui
Successfully removed patch `KB200'.
END
exp=$(expected_tree install.after install.before)
put "$exp" core.dll core0
rm "$exp/extra.dat" "$exp/plugins/p3.dll" "$exp/lang/en.txt"
put "$exp" ui.dll ui0
put "$exp" net.dll net0
put "$exp" bin/net.cfg cfg0
put "$exp" tool.exe tool0
expect_tree "$INSTALL" "$exp"
[ -z "$(ls -A "$(host "$BACKUP")")" ] || fail "backups left: $(ls "$(host "$BACKUP")")"
expect_manifest_edit '^/Patches/|^/Components/' </dev/null
for kb in KB100 KB200 KB300 KB400; do
    reg_has "$UNINSTALL_KEY\\$kb" && fail "uninstall entry $kb still there"
done
expect_scratch_gone

step "a pattern that matches nothing more"
fw -m "$MANIFEST" -R KB
expect_code 0
expect_out <<'END'
No installed patch matches `KB'.
END
