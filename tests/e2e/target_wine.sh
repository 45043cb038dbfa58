# The Wine side of the end-to-end suite's target switch (FW_E2E_TARGET=wine).
# Sourced by lib.sh's e2e_target_setup; replaces the target layer's helpers
# so that the scenarios run the Windows executables on a Wine prefix of
# their own, unchanged.
#
# The environment names what to run:
#   FW_WINE_TEMPLATE  a booted prefix (scripts/wine-prefix) that each
#                     scenario copies; its architecture and family decide
#                     what the scenario sees
#   FW_WINE_LOADER    the Wine loader for that architecture
#                     (/usr/lib/wine/wine or /usr/lib/wine/wine64)
#   FW_WINESERVER     wineserver (default /usr/lib/wine/wineserver)
# FW_BIN, FWARC_BIN and FWMACHINE_BIN (and FWUNIST_BIN when set) arrive as the host paths of the .exe
# files; from here on they are the Windows paths of their copies inside the
# prefix (C:\fw\...), so a scenario can put them into a service's command
# line or compare them with the usage text's program name.

E2E_WINESERVER=${FW_WINESERVER:-/usr/lib/wine/wineserver}

# Scenarios that cannot run on a real system, and why. Each still runs on
# the simulated machine.
e2e_wine_unsupported() {
    local file=$2
    # On the older family the product's service is its lock event and its
    # RunServices command: the messages differ from the NT family's that
    # these scenarios expect. tests/wine/runservices.sh covers that family.
    # (concurrent_removals expects none of the stop's messages: it runs on
    # both.)
    [ "$file" = "$E2E_DIR/scenarios/$1.sh" ] || return 0
    if [ "$E2E_WINE_FAMILY" = 9x ] && [ "$1" != concurrent_removals ] && grep -qE 'product_build --|fwmachine (service|product)' "$file"; then
        echo "expects the NT family's service control manager"
        return
    fi
    [ "$file" = "$E2E_DIR/scenarios/$1.sh" ] || return 0
    case "$1" in
    interrupt)
        # Resets the machine sixty times by copying FIXWRIGHT_MACHINE; a Wine
        # prefix is a running system, and tests/wine/ctrl_c.sh covers the
        # interrupt there instead.
        echo "resets the simulated machine's directory between runs"
        ;;
    interrupt_relative_manifest)
        # Wants the interrupt to come while the run waits for its
        # maintenance script; under Wine the run is past a host shell
        # script as soon as it has started it, so the interrupt races the
        # commit point instead. tests/wine/ctrl_c.sh takes either end there.
        echo "the run does not wait for a host shell script under Wine"
        ;;
    status_unreadable)
        # The status query is made to fail through the simulated machine's
        # fault switch, which a Wine process does not read.
        echo "the fault switch fails the service manager's status query"
        ;;
    workers_same)
        # Resets the machine between its runs the same way; every other
        # removal there runs with one worker per processor.
        echo "resets the simulated machine's directory between runs"
        ;;
    esac
}

# wine_prefix_copy TEMPLATE DIR: a private prefix that shares the
# template's unchanging files. Wine replaces its registry files by renaming
# new ones into place and never writes the system's DLLs, so hard links are
# safe; the registry and the .ini files are copied outright all the same.
wine_prefix_copy() {
    local template=$1 dir=$2 file
    cp -al "$template" "$dir" || return 1
    for file in "$dir"/*.reg "$dir"/drive_c/windows/*.ini; do
        [ -f "$file" ] || continue
        cp --remove-destination "$template/${file#"$dir"/}" "$file" || return 1
    done
    rm -f "$dir/wineserver"
}

# winpath HOSTPATH: the Windows path of a host path. Paths under the
# prefix's dosdevices become drive paths (…/dosdevices/c:/x -> C:\x);
# other absolute paths are reached through drive Z: (/ in every prefix).
winpath() {
    local path=$1 rest drive
    if [[ $path == "$WINEPREFIX/dosdevices/"[a-z]:* ]]; then
        rest=${path#"$WINEPREFIX/dosdevices/"}
        drive=${rest:0:1}
        rest=${rest:2}
        rest=${rest//\//\\}
        printf '%s:%s\n' "${drive^^}" "${rest:-\\}"
    elif [[ $path == /* ]]; then
        printf 'Z:%s\n' "${path//\//\\}"
    else
        printf '%s\n' "$path"
    fi
}

# A Windows program sees no host paths: every argument that is one (it
# begins with "/" and its first component exists on the host) is handed
# over as its Windows path. Windows options here never begin with "/".
wine_args() {
    local arg first
    WINE_ARGS=()
    for arg in "$@"; do
        first=${arg#/}
        first=${first%%/*}
        if [[ $arg == /* ]] && [ -e "/$first" ]; then
            WINE_ARGS+=("$(winpath "$arg")")
        else
            WINE_ARGS+=("$arg")
        fi
    done
}

# wine_exec EXE ARGS...: runs a Windows program to its end. Its standard
# output and error come back with the runtime's text-mode CR LF turned into
# the host's LF, so that the scenarios' byte-for-byte expectations hold on
# both targets (the simulation writes LF).
wine_exec() {
    local exe=$1 code out err
    shift
    wine_args "$@"
    out=$(mktemp "$E2E_ROOT/wine.out.XXXXXX")
    err=$(mktemp "$E2E_ROOT/wine.err.XXXXXX")
    "$FW_WINE_LOADER" "$exe" "${WINE_ARGS[@]}" >"$out" 2>"$err"
    code=$?
    sed 's/\r$//' "$out"
    sed 's/\r$//' "$err" >&2
    rm -f "$out" "$err"
    return "$code"
}

# wine_spawn EXE ARGS...: the same for a program that keeps running; its
# output goes straight through (as the program writes it), so that a
# scenario can wait for a line such as "held".
wine_spawn() {
    local exe=$1
    shift
    wine_args "$@"
    exec "$FW_WINE_LOADER" "$exe" "${WINE_ARGS[@]}"
}

# host PATH: as lib.sh's, but each component that exists under another
# case is taken as it is on disk, as Windows (and Wine) find files: the
# prefix has C:\windows\system32 where a scenario may write
# C:\Windows\System32. Components that do not exist yet stay as given.
host() {
    local path=$1 rest dir part entry name
    if [[ ! $path =~ ^([A-Za-z]):(.*)$ ]]; then
        printf '%s\n' "$path"
        return
    fi
    dir="$E2E_PREFIX/dosdevices/${BASH_REMATCH[1],,}:"
    rest=${BASH_REMATCH[2]//\\//}
    # A 32-bit program on 64-bit Windows finds the system directory's
    # 32-bit view (SysWOW64) where it asks for System32; so does the 32-bit
    # set-up of the product that a scenario plays.
    if [ "${E2E_WINE_WOW64:-0}" = 1 ] && [[ ${rest,,} =~ ^/windows/system32(/|$) ]]; then
        rest=/windows/syswow64${rest:17}
    fi
    local parts
    IFS=/ read -ra parts <<<"$rest"
    for part in "${parts[@]}"; do
        [ -n "$part" ] || continue
        if [ ! -e "$dir/$part" ] && [ -d "$dir" ]; then
            for entry in "$dir"/*; do
                name=${entry##*/}
                if [ "${name,,}" = "${part,,}" ]; then
                    part=$name
                    break
                fi
            done
        fi
        dir="$dir/$part"
    done
    [[ $rest == */ ]] && dir="$dir/"
    printf '%s\n' "$dir"
}

# wine_reboot: a restart of the Wine system. The server and every process
# of the prefix end; wineboot then carries out PendingFileRenameOperations,
# as Windows does when it starts.
wine_reboot() {
    "$E2E_WINESERVER" -k 2>/dev/null
    "$E2E_WINESERVER" -w 2>/dev/null
    wine_power_on
}

# wine_power_on: the prefix's server, kept up until the scenario ends. Wine
# ends its services (and services.exe) once no ordinary program of the
# prefix is left, which Windows never does: a service started by one
# command would be gone before the next. A persistent server keeps the
# system up between the scenario's commands, as a running Windows is.
wine_power_on() {
    "$E2E_WINESERVER" -p 2>/dev/null
    "$FW_WINE_LOADER" wineboot >/dev/null 2>&1
}

e2e_wine_setup() {
    local why
    E2E_WINE_FAMILY=nt
    grep -qi '^"Version"="win98"' "$FW_WINE_TEMPLATE/user.reg" 2>/dev/null && E2E_WINE_FAMILY=9x
    # The 32-bit build in a 64-bit prefix: the 32-bit views of the registry
    # and of the system directory.
    E2E_WINE_WOW64=0
    [ -d "$FW_WINE_TEMPLATE/drive_c/windows/syswow64" ] && [ "${FW_WINE_LOADER##*/}" = wine ] &&
        E2E_WINE_WOW64=1
    why=$(e2e_wine_unsupported "$E2E_NAME" "${E2E_SCENARIO_FILE:-$E2E_DIR/scenarios/$E2E_NAME.sh}")
    if [ -n "$why" ]; then
        echo "e2e: $E2E_NAME does not run under Wine: $why" >&2
        exit 77
    fi
    if [ -z "${FW_WINE_TEMPLATE:-}" ] || [ ! -f "$FW_WINE_TEMPLATE/system.reg" ]; then
        echo "e2e: FW_WINE_TEMPLATE must name a booted Wine prefix (scripts/wine-prefix)" >&2
        exit 2
    fi
    [ -x "${FW_WINE_LOADER:-}" ] || { echo "e2e: FW_WINE_LOADER must name the Wine loader" >&2; exit 2; }
    unset FIXWRIGHT_MACHINE FIXWRIGHT_FAULTS WINEARCH
    export WINEPREFIX="$E2E_ROOT/prefix" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wine_prefix_copy "$FW_WINE_TEMPLATE" "$WINEPREFIX" || { echo "e2e: cannot copy $FW_WINE_TEMPLATE" >&2; exit 2; }
    E2E_PREFIX="$WINEPREFIX"

    # Runs before lib.sh's own cleanup: the prefix's processes go first.
    # Set before the prefix's server starts, so that a setup that fails
    # below does not leave that persistent server behind.
    eval "e2e_sim_cleanup() $(declare -f e2e_cleanup | tail -n +2)"
    e2e_cleanup() {
        local pid
        for pid in "${E2E_BG_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
        "$E2E_WINESERVER" -k 2>/dev/null
        "$E2E_WINESERVER" -w 2>/dev/null
        e2e_sim_cleanup
    }

    wine_power_on
    local bin="$WINEPREFIX/drive_c/fw"
    mkdir -p "$bin"
    cp "$FW_BIN" "$bin/fixwright.exe" && cp "$FWARC_BIN" "$bin/fwarc.exe" &&
        cp "$FWMACHINE_BIN" "$bin/fwmachine.exe" || { echo "e2e: cannot copy the executables" >&2; exit 2; }
    FW_BIN='C:\fw\fixwright.exe'
    FWARC_BIN='C:\fw\fwarc.exe'
    FWMACHINE_BIN='C:\fw\fwmachine.exe'
    # The uninstall front end, for the scenarios that use it.
    if [ -n "${FWUNIST_BIN:-}" ]; then
        cp "$FWUNIST_BIN" "$bin/fwunist.exe" || { echo "e2e: cannot copy the front end" >&2; exit 2; }
        FWUNIST_BIN='C:\fw\fwunist.exe'
    fi

    # Wine takes TMP and TEMP from the user's environment key, not from the
    # host: point them at the scenario's own directory, where lib.sh looks
    # for a scratch directory left behind.
    local tmp name said
    tmp=$(winpath "$E2E_ROOT/tmp")
    for name in TMP TEMP; do
        said=$(fwmachine reg set 'HKCU\Environment' "$name" REG_SZ "$tmp" 2>&1) ||
            { echo "e2e: cannot set $name in $WINEPREFIX (exit $?): $said" >&2; exit 2; }
    done
}

run_fixwright() { wine_exec "$FW_BIN" "$@"; }
# Wine takes TMP and TEMP from the user's environment key (see the setup).
set_tmp() {
    local name said
    export TMP=$1
    for name in TMP TEMP; do
        said=$(fwmachine reg set 'HKCU\Environment' "$name" REG_SZ "$(winpath "$1")" 2>&1) ||
            die "cannot set $name (exit $?): $said"
    done
}
fwarc() { wine_exec "$FWARC_BIN" "$@"; }
fwmachine() {
    case "${1:-}" in
    hold | product)
        # Started in the background (a subshell): become the Wine process, so
        # that the scenario's $! and kill reach it.
        if [ "$BASHPID" != "$$" ]; then
            wine_spawn "$FWMACHINE_BIN" "$@"
        else
            (wine_spawn "$FWMACHINE_BIN" "$@")
        fi
        ;;
    reboot) wine_reboot ;;
    *) wine_exec "$FWMACHINE_BIN" "$@" ;;
    esac
}

# As lib.sh's, with the Wine process itself in the background (the
# subshell becomes it), so that BG_PID and the clean-up reach it.
bg_fwmachine() {
    BG_OUT="$E2E_ROOT/bg.${#E2E_BG_PIDS[@]}.out"
    wine_spawn "$FWMACHINE_BIN" "$@" </dev/null >"$BG_OUT" 2>&1 &
    BG_PID=$!
    E2E_BG_PIDS+=("$BG_PID")
}

# The program itself in the background, so that FW_PID is its Wine
# process: Wine turns SIGINT into the console's Ctrl-C event.
fw_start() {
    wine_args "$@"
    "$FW_WINE_LOADER" "$FW_BIN" "${WINE_ARGS[@]}" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err" &
    FW_PID=$!
}
fw_wait() {
    wait "$1"
    CODE=$?
    sed -i 's/\r$//' "$E2E_ROOT/out" "$E2E_ROOT/err"
}
