# Sourced by the window tests: starts a private Xvfb on a free display number
# (from inside the test's own network namespace) and stops it on exit.
#   start_xvfb   sets DISPLAY and XVFB_PID, or fails
XVFB_PID=""
stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
        XVFB_PID=""
    fi
}
start_xvfb() {
    local log=$1 try disp
    for try in $(seq 1 20); do
        disp=$((100 + RANDOM % 800))
        [ -e "/tmp/.X${disp}-lock" ] && continue
        Xvfb ":$disp" -nolisten tcp -screen 0 2100x800x24 </dev/null >"$log" 2>&1 &
        XVFB_PID=$!
        for _ in $(seq 1 100); do
            if ! kill -0 "$XVFB_PID" 2>/dev/null; then break; fi
            if xdpyinfo -display ":$disp" >/dev/null 2>&1; then
                export DISPLAY=":$disp"
                return 0
            fi
            sleep 0.1
        done
        stop_xvfb
    done
    echo "could not start Xvfb" >&2
    return 1
}
