# Shared by the scripts of bench/system that run the board program: their options,
# and sonarray on the built-in scene paced in real time, fed a console it reads until
# the end. Sourced; the scripts run inside the private network namespace.

# parse_options USAGE "NAME=DEFAULT..." ARG...: sets each listed variable NAME to its
# DEFAULT, then every --NAME N to the whole number N, and build to build/ of the
# sources or to the full path of --build DIR; anything else prints USAGE and exits 2.
parse_options() {
    local usage=$1 names=" " pair opt
    for pair in $2; do
        printf -v "${pair%%=*}" '%s' "${pair#*=}"
        names+="${pair%%=*} "
    done
    build="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build"
    shift 2
    while [ $# -gt 0 ]; do
        opt=${1#--}
        if [ "$1" = --build ] && [ $# -ge 2 ]; then
            build=$(cd "$2" && pwd)
        elif [ "$opt" != "$1" ] && [[ "$names" == *" $opt "* ]] && [ $# -ge 2 ]; then
            [[ "$2" =~ ^[0-9]+$ ]] || { echo "not a whole number: $2" >&2; exit 2; }
            printf -v "$opt" '%s' "$2"
        else
            echo "usage: $usage" >&2
            exit 2
        fi
        shift 2
    done
}

# enter_run_folder PREFIX: a fresh folder /tmp/PREFIX.XXXXXX (in run), made the
# current one; at exit sonarray and its console feed end and the folder goes.
enter_run_folder() {
    run=$(mktemp -d "/tmp/$1.XXXXXX")
    board_pid="" feed_pid=""
    trap 'stop_processes "$board_pid" "$feed_pid"; cd /; rm -rf "$run"' EXIT
    trap 'exit 130' INT TERM
    cd "$run"
}

# start_board TOP BUILD CPS: in the current folder, the default configuration with
# cps replaced (its first number), a console fifo kept open, and sonarray (fast
# engine, real-time pace) writing board.out and board.err; sets board_pid and
# feed_pid.
start_board() {
    local top=$1 build=$2 cps=$3
    awk -v cps="$cps" 'NR == 1 { $1 = cps } { print }' "$top/config/sonarray.cfg" >sonarray.cfg
    mkfifo console
    sleep 100000 >console &
    feed_pid=$!
    SONARRAY_PACE=realtime SONARRAY_ENGINE=fast "$build/bin/sonarray" <console >board.out 2>board.err &
    board_pid=$!
}

# stop_board: t on the console, then up to 5 s for sonarray to end.
stop_board() {
    echo t >console
    for _ in $(seq 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
}

# stop_processes PID...: ends the processes this script started (empty ones skipped).
stop_processes() {
    local p
    for p in "$@"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
    for p in "$@"; do [ -n "$p" ] && wait "$p" 2>/dev/null || true; done
}
