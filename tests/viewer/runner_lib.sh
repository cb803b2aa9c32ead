# Sourced by the program tests: starts the program under test directly, or
# through the launcher in SONAR_EXE_RUNNER (a cross build's programs: under wine
# through scripts/wine-run).
#   run_exe PROGRAM [ARG...]      runs it
#   exec_exe PROGRAM [ARG...]     replaces the shell with it
#   normalise_line_ends FILE...   under a launcher: CR LF -> LF (Windows text-mode
#                                 stdio writes "\r\n" for "\n"; a "\r" the program
#                                 writes itself before "\n" stays)
read -r -a _exe_runner <<<"${SONAR_EXE_RUNNER:-}"
run_exe() { "${_exe_runner[@]}" "$@"; }
exec_exe() { exec "${_exe_runner[@]}" "$@"; }
normalise_line_ends() {
    [ ${#_exe_runner[@]} -gt 0 ] || return 0
    local f
    for f in "$@"; do
        [ -e "$f" ] && sed -i 's/\r$//' "$f"
    done
    return 0
}
