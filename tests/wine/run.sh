#!/usr/bin/env bash
# Runs one scenario file against a fresh machine, as tests/e2e/run.sh does
# for the suite's own scenarios; the scenario may live anywhere (the Wine
# scenarios live beside this file).
#   run.sh SCENARIO_FILE FIXWRIGHT FWARC FWMACHINE
set -uo pipefail
E2E_DIR=$(cd "$(dirname "$0")/../e2e" && pwd)
E2E_SCENARIO_FILE=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
E2E_SCENARIO=$(basename "$1" .sh)
FW_BIN=$2
FWARC_BIN=$3
FWMACHINE_BIN=$4
. "$E2E_DIR/lib.sh"
e2e_begin "$E2E_SCENARIO"
. "$E2E_SCENARIO_FILE"
e2e_end
