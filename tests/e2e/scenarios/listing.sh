# The listing follows the walk order, not the names; -l filters by substring.
printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\nPatches\n' >m.hive
for p in p1 p2 p3 p4 p5 p6; do printf '.%s\n..Uses\n' "$p" >>m.hive; done
printf '.Value=not a patch\n' >>m.hive

step "every patch"
fw -m m.hive
expect_code 0
expect_out <<'END'
p1
p5
p4
p3
p2
p6
END
step "-l with an empty text"
fw -m m.hive -l ""
expect_out <<'END'
p1
p5
p4
p3
p2
p6
END
step "-l filter"
printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\nPatches\n.KB10\n..Uses\n.XKB1\n..Uses\n.kb1\n..Uses\n.KB2\n..Uses\n' >k.hive
fw -m k.hive -lKB1
expect_code 0
expect_out <<'END'
KB10
XKB1
END
step "-R with a pattern that matches nothing still lists first"
fw -m m.hive -R zzz
expect_code 0
expect_out <<'END'
p1
p5
p4
p3
p2
p6
END
cmp -s m.hive <(printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\nPatches\n'; for p in p1 p2 p3 p4 p5 p6; do printf '.%s\n..Uses\n' "$p"; done; printf '.Value=not a patch\n') ||
    fail "listing changed the manifest"
