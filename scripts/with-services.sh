#!/usr/bin/env bash
# Runs a command with the services that tests need, each started fresh and
# stopped by its PID afterwards:
#   --x        an Xvfb display that admits only holders of its cookie
#              (DISPLAY and XAUTHORITY set)
#   --keyring  a private D-Bus session with an unlocked gnome-keyring
#   --pulse    a private PulseAudio server on its own socket (PULSE_SERVER set)
#   --mic      with --pulse: a virtual microphone `vmic`, the default source,
#              that hears whatever is played into the sink `micfeed`
#   --home DIR keep HOME (and with it the keyring and the app's data) in DIR
#              from one run to the next, instead of a temporary folder
# HOME and the XDG folders point at a temporary folder (or DIR), so nothing of
# the machine's own desktop, keyring or audio server is touched or used.
# Usage: with-services.sh [--x] [--keyring] [--pulse [--mic]] [--home DIR] -- command args...
set -uo pipefail

want_x=0 want_keyring=0 want_pulse=0 want_mic=0 kept_home=""
while (($#)); do
  case "$1" in
    --x) want_x=1 ;;
    --keyring) want_keyring=1 ;;
    --pulse) want_pulse=1 ;;
    --mic) want_mic=1 ;;
    --home) kept_home=${2:?with-services: --home needs a folder}; shift ;;
    --) shift; break ;;
    *) echo "with-services: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

scratch=$(mktemp -d /tmp/tallowmere-env.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "$kept_home" ]; then
  mkdir -m 700 -p "$kept_home" && HOME=$(cd "$kept_home" && pwd) || exit 1
else
  HOME="$scratch/home"
fi
export HOME XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
# No accessibility bus: it outlives the programs that start it and holds their output open.
export NO_AT_BRIDGE=1

# Adds $cookie to the authority file $1 for display $2 (printf is the
# shell's own: the cookie is in no command line).
add_cookie() {
  printf 'add %s . %s\n' "$2" "$cookie" | xauth -q -f "$1" source -
}

if ((want_x)); then
  # Only clients holding a fresh cookie may connect, as with xvfb-run: without
  # one any user of the machine could read the clipboard, take screenshots
  # and type into what runs here. The server takes the cookie of any entry of
  # its file; clients need one naming the display, which -displayfd (a free
  # display number, so another X server is no obstacle) tells only once it runs.
  # The cookie reaches xauth on its standard input, never as an argument:
  # any user of the machine can read every process's command line.
  (umask 077 && touch "$scratch/xvfb.auth" "$scratch/Xauthority") &&
    cookie=$(mcookie) && add_cookie "$scratch/xvfb.auth" :0 ||
    { echo "with-services: no X cookie could be made" >&2; exit 1; }
  Xvfb -displayfd 1 -auth "$scratch/xvfb.auth" -screen 0 1280x800x24 -nolisten tcp \
    >"$scratch/display" 2>"$scratch/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
  [ -s "$scratch/display" ] || { echo "with-services: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$scratch/display")" XAUTHORITY="$scratch/Xauthority"
  add_cookie "$XAUTHORITY" "$DISPLAY" || { echo "with-services: xauth failed" >&2; exit 1; }
fi

if ((want_keyring)); then
  dbus-daemon --session --nofork --print-address=3 --address="unix:path=$XDG_RUNTIME_DIR/bus" 3>"$scratch/bus" 2>"$scratch/dbus.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  # A kept keyring opens with the password it was made with: a random one,
  # made with it and kept beside it, readable by this user alone.
  password=ci-pass
  if [ -n "$kept_home" ]; then
    secret="$HOME/.keyring-password"
    [ -s "$secret" ] || (umask 077 && head -c 24 /dev/urandom | base64 >"$secret") || exit 1
    password=$(cat "$secret")
  fi
  echo -n "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
fi

if ((want_pulse)); then
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
    --load="module-null-sink sink_name=speaker rate=48000 channels=2" \
    --load=module-always-sink >"$scratch/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "with-services: PulseAudio did not start" >&2; cat "$scratch/pulse.log" >&2; exit 1; }
  if ((want_mic)); then
    # Clocked in real time by the null sink, as a real microphone is.
    { pactl load-module module-null-sink sink_name=micfeed rate=48000 channels=1 \
        "sink_properties='device.description=\"Microphone feed\"'" &&
      pactl load-module module-virtual-source source_name=vmic master=micfeed.monitor \
        "source_properties='device.description=\"Virtual microphone\"'" &&
      pactl set-default-source vmic && pactl set-default-sink speaker; } >/dev/null ||
      { echo "with-services: the virtual microphone could not be made" >&2; exit 1; }
  fi
fi

"$@"
