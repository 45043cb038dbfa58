# The manifest through -m, through -p and the patch registry file in the
# system directory, and through the default list.
manifest() { printf 'Product\n.InstallDir=C:\\P\n.BackupDir=C:\\B\nPatches\n.%s\n..Uses\n' "$1"; }
SYSDIR=$(host 'C:\Windows\System32')
mkdir -p "$SYSDIR" sub patches
cd sub
manifest from-m >m.hive
manifest by-product >"$(host 'C:\')/product.hive"
manifest default-here >.manifest.hive
manifest default-parent >../.manifest.hive
manifest default-patches >../patches/.manifest.hive

step "-m"
fw -m m.hive
expect_out <<'END'
from-m
END
step "-p through zelpatches.hive"
printf 'Acme Widget=C:\\product.hive\nOther=C:\\missing.hive\n' >"$SYSDIR/zelpatches.hive"
fw -p "Acme Widget"
expect_code 0
expect_out <<'END'
by-product
END
step "-p with an unknown product or a missing manifest falls back silently"
fw -p Nobody
expect_out <<'END'
default-here
END
fw -p Other
expect_out <<'END'
default-here
END
step "-m and -p together: the -m manifest alone"
fw -m m.hive -p "Acme Widget"
expect_out <<'END'
from-m
END
step "default list, in order"
rm .manifest.hive
fw
expect_out <<'END'
default-parent
END
rm ../.manifest.hive
fw
expect_out <<'END'
default-patches
END
step "a default candidate broken part-way is passed over whole"
{ manifest ghost; printf '....too deep\n'; } >.manifest.hive
fw
expect_code 0
expect_out <<'END'
default-patches
END
