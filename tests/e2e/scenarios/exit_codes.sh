# Exit codes 2, 3 and 4, each with its message on standard output only (a
# manifest that does not load is followed by a line that says why).
step "no manifest found: 2"
fw
expect_code 2
expect_out <<'END'
Failed to detect manifest location. Please specify with the -m option.
END

step "-m manifest that does not load: 2"
fw -m 'C:\nowhere\.manifest.hive'
expect_code 2
expect_out <<'END'
Failed to load manifest file `C:\nowhere\.manifest.hive'.
Manifest `C:\nowhere\.manifest.hive' does not exist (error 3).
END
printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\n...broken\n' >broken.hive
fw -m broken.hive
expect_code 2
expect_out <<'END'
Failed to load manifest file `broken.hive'.
Manifest `broken.hive' is damaged at line 4: that line breaks the manifest's format.
END

step "no InstallDir: 3"
printf 'Product\n.BackupDir=C:\\B\nPatches\n.KB1\n..Uses\n' >m3.hive
fw -m m3.hive
expect_code 3
expect_out <<'END'
Manifest `m3.hive' is missing an InstallDir directive.
END
printf 'Product\n.InstallDir\n..Sub=1\n.BackupDir=C:\\B\n' >m3s.hive
fw -m m3s.hive
expect_code 3

step "no BackupDir: 4"
printf 'Product\n.InstallDir=C:\\P\nPatches\n.KB1\n..Uses\n' >m4.hive
fw -m m4.hive -r KB1
expect_code 4
expect_out <<'END'
Manifest `m4.hive' is missing a BackupDir directive.
END
[ ! -e patch.log ] || fail "a start-up failure wrote the install log"
[ ! -s "$E2E_ROOT/err" ] || fail "stderr not empty: $(cat "$E2E_ROOT/err")"
