#!/usr/bin/env bash
# Starts the application with the variables that ask WebKitGTK for an
# inspector or a debugging channel, and checks, once its web processes run,
# that none of its processes listens on a TCP port or was given the
# variables, and that every process it started dumps no core. Once per
# inspector variable: given both, WebKit puts the inspector's own server on
# a port of its choosing behind the HTTP one.
# Needs a display and a keyring (scripts/with-services.sh --x --keyring).
# Prints one line per property and run, and exits 1 when any fails.
#   check-debug-channels.sh EXECUTABLE
set -uo pipefail
exe=${1:?usage: check-debug-channels.sh EXECUTABLE}
[ -x "$exe" ] || { echo "check-debug-channels: no executable $exe" >&2; exit 2; }
variables=(WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX)

# The core limit starts as high as it may, so a zero read later was set by
# the application; where the hard limit is zero already nothing can show it.
ulimit -S -c "$(ulimit -H -c)"
[ "$(ulimit -c)" != 0 ] || echo "note     the hard core limit is 0 here: the core size check proves nothing"

descendants() {  # pid: it and every process under it
  grep -H '^PPid:' /proc/[0-9]*/status 2>/dev/null |
    awk -v root="$1" -F'[/:\t ]+' '{ parent[$3] = $NF }
      END { for (p in parent) for (q = p; q != ""; q = parent[q]) if (q == root) { print p; break } }'
}

web_processes() {  # pid
  local pid n=0
  for pid in $(descendants "$1"); do
    [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = WebKitWebProces ] && n=$((n + 1))
  done
  echo "$n"
}

# The inodes of the TCP sockets that listen (state 0A), as each process's own
# network namespace lists them, among the sockets each process holds. A
# process whose descriptors cannot be read (the release build's own, not
# dumpable, unless run by root) is judged by the port asked for alone.
listening() {  # pids...
  local pid inode found=()
  for pid in "$@"; do
    local held
    held=$(find /proc/"$pid"/fd -type l -printf '%l\n' 2>/dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
    [ -n "$held" ] || continue
    for inode in $(awk 'FNR > 1 && $4 == "0A" { print $10 }' /proc/"$pid"/net/tcp /proc/"$pid"/net/tcp6 2>/dev/null); do
      grep -qx "$inode" <<<"$held" && found+=("$(cat /proc/"$pid"/comm) (pid $pid, socket $inode)")
    done
  done
  printf '%s\n' "${found[@]}"
}

failed=0
check() {  # ok?, name, detail
  if [ "$1" = 0 ]; then
    echo "ok       $2"
  else
    echo "FAILED   $2: $3"
    failed=1
  fi
}

run_with() {  # the inspector variable to set
  local variable=$1 port=$((20000 + RANDOM % 40000)) pid
  env "$variable=127.0.0.1:$port" WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX=1 "$exe" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ "$(web_processes "$pid")" -ge 2 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$(web_processes "$pid")" -lt 2 ]; then
    check 1 "$variable: the application ran" "its two web processes did not start within a minute"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return
  fi
  # Anything asked for is open well before the pages have loaded; a moment
  # more for a server that would come late.
  sleep 1
  local processes
  processes=$(descendants "$pid")
  # shellcheck disable=SC2086
  local listeners
  listeners=$(listening $processes)
  check "$([ -z "$listeners" ] && echo 0 || echo 1)" "$variable: no process listens on TCP" "$(echo $listeners)"
  local answered=1
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && answered=0
  check "$((1 - answered))" "$variable: nothing answers on 127.0.0.1:$port" "a connection was accepted"

  local dumping=() given=() p
  for p in $processes; do
    local limits
    limits=$(awk '/^Max core file size/ { print $5, $6 }' /proc/"$p"/limits 2>/dev/null)
    [ -z "$limits" ] || [ "$limits" = "0 0" ] || dumping+=("$(cat /proc/"$p"/comm) ($limits)")
    [ "$p" = "$pid" ] && continue  # its own environ is as it was started
    local v
    for v in "${variables[@]}"; do
      tr '\0' '\n' </proc/"$p"/environ 2>/dev/null | grep -q "^$v=" && given+=("$(cat /proc/"$p"/comm) $v")
    done
  done
  check "${#dumping[@]}" "$variable: every process dumps no core" "${dumping[*]}"
  check "${#given[@]}" "$variable: no process it started was given the variables" "${given[*]}"

  kill "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

run_with WEBKIT_INSPECTOR_SERVER
run_with WEBKIT_INSPECTOR_HTTP_SERVER
exit "$failed"
