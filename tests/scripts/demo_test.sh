#!/usr/bin/env bash
# scripts/demo against a build tree's program and seeded server:
#   demo_test.sh SOURCE_DIR BUILD_DIR
# Without a display the program cannot start: the command fails with the
# program's reason and its status. On a display a quit (SIGTERM to the
# program, which takes the ordered quit) ends the command with 0. Either
# way the server is stopped and the temporary folder removed.
set -uo pipefail
source_dir=${1:?usage: demo_test.sh SOURCE_DIR BUILD_DIR}
build_dir=${2:?usage: demo_test.sh SOURCE_DIR BUILD_DIR}
work=$(mktemp -d)
demo_pid=
cleanup() {
  [[ -n $demo_pid ]] && kill "$demo_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The demo's temporary folder goes under $work/tmp, the program's files under
# $work/home; the program's update checks and control API stay on this machine.
mkdir -p "$work/tmp" "$work/home" "$work/run"
chmod 700 "$work/run"
run_env=(TMPDIR="$work/tmp" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
  XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1
  KESTRUNE_UPDATE_BASE_URL=http://127.0.0.1:1/ KESTRUNE_STREAMDECK_PORT=0 NO_COLOR=1
  ASAN_OPTIONS=detect_leaks=0)

# What a run leaves: its folder, or a server still running from it.
check_left_nothing() {
  local what=$1
  if [[ -n $(ls -A "$work/tmp") ]]; then fail "$what: the temporary folder is still there: $(ls -A "$work/tmp")"; fi
  for cmdline in /proc/[0-9]*/cmdline; do
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -q -- "--client-config $work/tmp/"; then
      fail "$what: the server still runs: $cmdline"
    fi
  done
}

echo "--- without a display"
env -u DISPLAY -u WAYLAND_DISPLAY "${run_env[@]}" "$source_dir/scripts/demo" "$build_dir" \
  >"$work/out" 2>"$work/err"
status=$?
cat "$work/out" "$work/err"
((status != 0)) || fail "no display: the command succeeded"
grep -q "no display to open the window on" "$work/out" "$work/err" || fail "no display: the program's reason is missing"
grep -q "demo: the program ended with status $status" "$work/err" || fail "no display: stderr does not say the program failed"
check_left_nothing "no display"

echo "--- a quit"
if [[ -z ${DISPLAY:-} ]]; then
  fail "a quit: no display to run the program on"
else
  # A session bus of its own, which ends with the command.
  env "${run_env[@]}" dbus-run-session -- "$source_dir/scripts/demo" "$build_dir" >"$work/out" 2>"$work/err" &
  demo_pid=$!
  # The program is up, with its quit on signals, once its control API's file is written.
  token_file=
  for _ in $(seq 1 1200); do
    token_file=$(ls "$work"/tmp/kestrune-demo.*/config/streamdeck.json 2>/dev/null | head -n1)
    [[ -n $token_file ]] && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  program_pid=
  if [[ -n $token_file ]]; then
    # The program is the process that runs the build's kestrune with that configuration.
    for environ in /proc/[0-9]*/environ; do
      pid=${environ#/proc/}
      pid=${pid%/environ}
      [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$(realpath "$build_dir/src/kestrune")" ]] || continue
      { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "KESTRUNE_CONFIG_DIR=${token_file%/streamdeck.json}" ||
        continue
      program_pid=$pid
    done
  fi
  if [[ -z $program_pid ]]; then
    fail "a quit: the program never came up"
    cat "$work/out" "$work/err"
  else
    kill -TERM "$program_pid"
    status=
    for _ in $(seq 1 600); do
      if ! kill -0 "$demo_pid" 2>/dev/null; then
        wait "$demo_pid"
        status=$?
        break
      fi
      sleep 0.1
    done
    cat "$work/out" "$work/err"
    if [[ -z $status ]]; then
      fail "a quit: the command still runs a minute after the program was asked to quit"
    else
      demo_pid=
      ((status == 0)) || fail "a quit: the command ended with $status"
      check_left_nothing "a quit"
    fi
  fi
fi

((failures == 0)) && echo "all passed"
exit $((failures != 0))
