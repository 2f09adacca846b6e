#!/usr/bin/env bash
# Starts or stops the Xvfb server shared by one build's GL tests. The server
# takes a free display of its own (-displayfd) and its number goes into
# DISPLAY_FILE, where the tests read it; nothing else on the machine is ever
# mistaken for it.
#   xvfb-fixture.sh start|stop PIDFILE DISPLAY_FILE
set -u
cmd=$1 pidfile=$2 numfile=$3
case "$cmd" in
  start)
    if [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null && [ -s "$numfile" ]; then exit 0; fi
    rm -f "$numfile"
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$numfile" >/dev/null 2>&1 &
    echo $! > "$pidfile"
    for _ in $(seq 1 100); do
      num=$(head -n 1 "$numfile" 2>/dev/null)
      if [ -n "$num" ] && DISPLAY=":$num" xdpyinfo >/dev/null 2>&1; then exit 0; fi
      if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "Xvfb did not come up" >&2
    exit 1 ;;
  stop)
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null; rm -f "$pidfile"; fi
    rm -f "$numfile"
    exit 0 ;;
esac
exit 2
