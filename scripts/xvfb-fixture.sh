#!/usr/bin/env bash
# Starts or stops the Xvfb server shared by the GL tests.
#   xvfb-fixture.sh start|stop DISPLAY_NUMBER PIDFILE
set -u
cmd=$1 num=$2 pidfile=$3
case "$cmd" in
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then exit 0; fi
    Xvfb ":$num" -screen 0 1280x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 1 100); do
      if DISPLAY=":$num" xdpyinfo >/dev/null 2>&1; then exit 0; fi
      sleep 0.1
    done
    echo "Xvfb :$num did not come up" >&2
    exit 1 ;;
  stop)
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null; rm -f "$pidfile"; fi
    exit 0 ;;
esac
exit 2
