# The plan of `-R "*"` over 16,000 patches takes seconds: what a removal
# changes is looked up by name, a trial removal costs what it changes, and
# each file is looked at once. Each patch takes its component one revision
# back: most delete the backup of an inactive revision, the last of each
# component restores backup 0; every file and backup is there. (A plan that
# copied what the walk changed for each patch took minutes here.)
sim_only "one large generated product is enough"
mkdir -p "$E2E_ROOT/one"
printf 'x\n' >"$E2E_ROOT/one/shared.dat"
make_archive 'C:\Big\one.bak' "$E2E_ROOT/one" shared.dat
python3 - "$(host 'C:\Big')" <<'PY' || die "cannot generate the product"
import os, shutil, sys
root = sys.argv[1]
patches, components = 16000, 200
revisions = patches // components
os.makedirs(root + "/Inst", exist_ok=True)
os.makedirs(root + "/Bak", exist_ok=True)
lines = ["Product", ".LongName=Big", ".InstallDir=C:\\Big\\Inst", ".BackupDir=C:\\Big\\Bak",
         ".InstallLog=C:\\Big\\log.txt", "Patches"]
for k in range(patches):
    lines += [".P%05d" % k, "..Uses", "...c%03d=%d" % (k % components, k // components + 1)]
lines.append("Components")
for c in range(components):
    os.makedirs(root + "/Inst/c%03d" % c, exist_ok=True)
    lines += [".c%03d" % c, "..CurrentRevision=%d" % revisions, "..Revisions"]
    for r in range(1, revisions + 1):
        open(root + "/Inst/c%03d/f%d.dll" % (c, r), "w").write("x")
        shutil.copyfile(root + "/one.bak", root + "/Bak/c%03d-%d.bak" % (c, r - 1))
        lines += ["...%d" % r, "....Files", ".....1=c%03d\\f%d.dll" % (c, r), ".....2=c%03d\\shared.dat" % c]
open(root + "/big.hive", "w").write("\n".join(lines) + "\n")
PY
set -f
start=$(date +%s)
check -m 'C:\Big\big.hive' -R "*"
took=$(($(date +%s) - start))
[ "$CODE" = 0 ] || fail "exit code $CODE: $LAST"
case "$LAST" in "fwcheck: ready: 16000 removals planned"*) ;; *) fail "last line: $LAST" ;; esac
echo "the plan of 16000 patches took ${took} s"
# A sanitizer's build runs many times slower; the bound is the native one's.
limit=30
[ -n "${FW_E2E_SANITIZED:-}" ] && limit=300
[ "$took" -le "$limit" ] || fail "the plan of 16000 patches took ${took} s"
