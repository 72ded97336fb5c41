#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with a throw-away HOME, and on request with an
# unlocked gnome-keyring (Secret Service) and a mock notification server on that bus, a test
# StatusNotifierWatcher on it, and a private X display (Xvfb) with an XEmbed tray (trayer) on it, or
# in place of X a private Wayland compositor (weston, headless).
# Nothing of the caller's session, home or display is used. The bus activates no service by itself:
# only what is asked for runs, so a test without --keyring really has no Secret Service.
#
# Usage: with-desktop-bus.sh [--keyring] [--notifications] [--display] [--xembed-tray] [--sni-watcher]
#                            [--wayland] -- command [args...]
#
# The command sees HOME and XDG_{DATA,CONFIG,CACHE,STATE}_HOME, XDG_RUNTIME_DIR under a new temporary folder
# (QV_DESKTOP_TMP), QV_KEYRING=1 when the keyring runs, QV_NOTIFY_LOG, the mock server's call log,
# when it runs, DISPLAY with --display (--xembed-tray implies it), QV_XEMBED_TRAY=1 once the tray's
# window exists and QV_SNI_WATCHER=1 once the watcher owns its name. With --wayland (not with an X
# display) it sees WAYLAND_DISPLAY and GDK_BACKEND=wayland and no DISPLAY, once the compositor takes
# clients. Everything started here is stopped by PID, last started first, and the folder is removed
# at the end.
set -euo pipefail

keyring=0
notifications=0
display=0
xembed_tray=0
sni_watcher=0
wayland=0
inside=0
while (($#)); do
  case "$1" in
    --keyring) keyring=1 ;;
    --notifications) notifications=1 ;;
    --display) display=1 ;;
    --xembed-tray) display=1; xembed_tray=1 ;;
    --sni-watcher) sni_watcher=1 ;;
    --wayland) wayland=1 ;;
    --inside) inside=1 ;;
    --) shift; break ;;
    *) echo "with-desktop-bus.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
(($#)) || { echo "usage: with-desktop-bus.sh [--keyring] [--notifications] [--display] [--xembed-tray]" \
  "[--sni-watcher] [--wayland] -- command [args...]" >&2; exit 2; }
if ((wayland && display)); then
  echo "with-desktop-bus.sh: --wayland runs without an X display" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

# Debian's Python: the one on PATH may be another build that lacks the dbus and dbusmock modules.
python=/usr/bin/python3

if ((inside)); then
  # On the private bus: start the services, run the command, stop what was started.
  pids=()
  stop_services() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
      pid=${pids[i]}
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
  }
  trap stop_services EXIT
  trap 'exit 143' TERM INT

  wait_for_name() {
    if ! gdbus wait --session --timeout 15 "$1"; then
      echo "with-desktop-bus.sh: $1 did not appear on the bus; service output:" >&2
      cat "$QV_DESKTOP_TMP"/*.out >&2 2>/dev/null || true
      exit 1
    fi
  }

  if ((keyring)); then
    printf 'desktop-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$QV_DESKTOP_TMP/keyring.out" 2>&1 &
    pids+=($!)
    wait_for_name org.freedesktop.secrets
    export QV_KEYRING=1
  fi
  if ((notifications)); then
    export QV_NOTIFY_LOG=$QV_DESKTOP_TMP/notifications.log
    "$python" -m dbusmock --template notification_daemon -l "$QV_NOTIFY_LOG" \
      >"$QV_DESKTOP_TMP/notifications.out" 2>&1 &
    pids+=($!)
    wait_for_name org.freedesktop.Notifications
  fi

  if ((sni_watcher)); then
    "$python" "$here/sni_watcher.py" >"$QV_DESKTOP_TMP/sni-watcher.out" 2>&1 &
    pids+=($!)
    wait_for_name org.kde.StatusNotifierWatcher
    export QV_SNI_WATCHER=1
  fi
  if ((display)); then
    # Xvfb picks a free display number and writes it once it accepts clients.
    mkfifo "$QV_DESKTOP_TMP/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$QV_DESKTOP_TMP/display" \
      >"$QV_DESKTOP_TMP/xvfb.out" 2>&1 &
    pids+=($!)
    number=
    read -r number <"$QV_DESKTOP_TMP/display" || true
    if [[ -z "$number" ]]; then
      echo "with-desktop-bus.sh: Xvfb did not start:" >&2
      cat "$QV_DESKTOP_TMP/xvfb.out" >&2
      exit 1
    fi
    export DISPLAY=:$number
  fi
  if ((xembed_tray)); then
    # Anchored at the left, a lone icon keeps its place while the tray resizes around it.
    trayer --edge top --align left --widthtype request --height 24 --SetDockType true --transparent false \
      >"$QV_DESKTOP_TMP/trayer.out" 2>&1 &
    pids+=($!)
    if ! timeout 15 xdotool search --sync --classname trayer >/dev/null; then
      echo "with-desktop-bus.sh: the tray's window did not appear; trayer said:" >&2
      cat "$QV_DESKTOP_TMP/trayer.out" >&2
      exit 1
    fi
    export QV_XEMBED_TRAY=1
  fi
  if ((wayland)); then
    # Headless: no screen, no input devices; no idle time, which would blank and lock the screen.
    socket=qv-wayland
    weston --backend=headless-backend.so --socket="$socket" --width=1280 --height=1024 --idle-time=0 \
      --no-config >"$QV_DESKTOP_TMP/weston.out" 2>&1 &
    pid=$!
    pids+=("$pid")
    # Its socket appears once it listens; it ends at once when it cannot start.
    deadline=$((SECONDS + 15))
    until [[ -S "$XDG_RUNTIME_DIR/$socket" ]]; do
      if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then
        echo "with-desktop-bus.sh: weston did not start; it said:" >&2
        cat "$QV_DESKTOP_TMP/weston.out" >&2
        exit 1
      fi
      sleep 0.05
    done
    export WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland
    unset DISPLAY
  fi

  rc=0
  "$@" || rc=$?
  exit "$rc"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-desktop-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 143' TERM INT

# Set before the bus starts: whatever runs on it inherits the bus's environment.
export QV_DESKTOP_TMP=$tmp
export HOME=$tmp/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$tmp/run
export NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$tmp/services"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

# A session bus whose only service folder is empty: no auto-activation.
cat >"$tmp/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$tmp/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

args=(--inside)
((keyring)) && args+=(--keyring)
((notifications)) && args+=(--notifications)
((display)) && args+=(--display)
((xembed_tray)) && args+=(--xembed-tray)
((sni_watcher)) && args+=(--sni-watcher)
((wayland)) && args+=(--wayland)
rc=0
dbus-run-session --config-file="$tmp/bus.conf" -- "$0" "${args[@]}" -- "$@" || rc=$?
exit "$rc"
