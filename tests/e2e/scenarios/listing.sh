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
step "-R with a pattern that matches nothing still lists first, then says so"
fw -m m.hive -R zzz
expect_code 0
expect_out <<'END'
p1
p5
p4
p3
p2
p6
No installed patch matches `zzz'.
END
step "-R matches case-sensitively: kb1 is not KB1"
fw -m k.hive -l "" -R KB3
expect_out <<'END'
KB10
KB2
kb1
XKB1
No installed patch matches `KB3'.
END
fw -m m.hive -l p -R P
expect_out_has "No installed patch matches \`P'."
step "-r of a patch that is not there, -R that takes none: no install log made"
fw -m m.hive -r zzz -R zzz
expect_out_has "Couldn't find patch \`zzz' to remove."
[ ! -e patch.log ] || fail "a run that removed nothing made the install log"
cmp -s m.hive <(printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\nPatches\n'; for p in p1 p2 p3 p4 p5 p6; do printf '.%s\n..Uses\n' "$p"; done; printf '.Value=not a patch\n') ||
    fail "listing changed the manifest"
