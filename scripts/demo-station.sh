#!/usr/bin/env bash
# An offline demo station: a local Icecast server on 127.0.0.1 with a generated programme, so
# that Fonolux can be tried on a machine without internet or without a station one trusts.
#
# The programme is a cycle of six soft chords, four seconds each (recognisable in a recording),
# encoded as a 128 kbit/s stereo MP3 stream; its title changes every 20 seconds.
#
# Usage: bash scripts/demo-station.sh      (stops everything it started on Ctrl-C or exit)
# Environment: FONOLUX_DEMO_PORT (default 8000), FONOLUX_DEMO_TITLE_SECONDS (default 20).
# Prints "Demo station: http://127.0.0.1:PORT/demo.mp3" once the stream is on the air.
set -euo pipefail

port=${FONOLUX_DEMO_PORT:-8000}
title_seconds=${FONOLUX_DEMO_TITLE_SECONDS:-20}
mount=/demo.mp3
# Fresh passwords for every run: nobody else on this computer can take over the stream or
# its administration with a password known in advance.
random_password() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }
source_password=$(random_password)
admin_password=$(random_password)

for tool in icecast2 ffmpeg curl; do
  command -v "$tool" >/dev/null || { echo "demo station: $tool is not installed" >&2; exit 1; }
done

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if listening "$port"; then
  echo "demo station: something already listens on 127.0.0.1:$port" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fonolux-demo-XXXXXX")
pids=()
sleeper=""
cleanup() {
  trap - EXIT INT TERM
  local p alive
  for p in "${pids[@]}" $sleeper; do kill "$p" 2>/dev/null || true; done
  # Icecast takes a moment to close its connections; one that hangs is ended outright.
  for _ in $(seq 50); do
    alive=""
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One cycle of the programme, rendered once and looped: six chords (C, Am, F, G, Dm, E) of
# three partials, each faded in and out so that chord changes do not click.
k='ld(0)'
chord() { echo "($1*eq($k,0)+$2*eq($k,1)+$3*eq($k,2)+$4*eq($k,3)+$5*eq($k,4)+$6*eq($k,5))"; }
root=$(chord 261.63 220.00 174.61 196.00 146.83 164.81)
third=$(chord 329.63 261.63 220.00 246.94 174.61 207.65)
fifth=$(chord 392.00 329.63 261.63 293.66 220.00 246.94)
envelope="min(1,ld(1)*6)*min(1,(4-ld(1))*6)*exp(-0.35*ld(1))"
start="st(1,mod(t,4));st(0,mod(floor(t/4),6));"
left="${start}0.22*$envelope*(sin(2*PI*$root*t)+0.7*sin(2*PI*$third*t)+0.6*sin(2*PI*$fifth*t))"
right="${start}0.22*$envelope*(sin(2*PI*$root*t)+0.6*sin(2*PI*$third*t)+0.7*sin(2*PI*$fifth*t))"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "aevalsrc=exprs='$left|$right':s=44100:d=24" \
  -c:a pcm_s16le "$work/cycle.wav"

mkdir -p "$work/log"
owner=""
if [ "$(id -u)" = 0 ]; then
  # Icecast refuses to run as root; it drops to its own user, which must own the log folder.
  owner="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
  chown -R icecast2:icecast "$work"
  chmod 755 "$work"
fi
# The configuration holds the passwords: readable by its owner only (Icecast reads it before it
# drops to its own user).
(umask 077 && : >"$work/icecast.xml")
cat >"$work/icecast.xml" <<XML
<icecast>
<location>This computer</location><admin>nobody@localhost</admin>
<limits><clients>20</clients><sources>2</sources><burst-size>65535</burst-size></limits>
<authentication><source-password>$source_password</source-password>
<admin-user>admin</admin-user><admin-password>$admin_password</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$work/log</logdir>
<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>
<security><chroot>0</chroot>$owner</security>
</icecast>
XML

icecast2 -c "$work/icecast.xml" >"$work/icecast.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
if ! listening "$port"; then
  echo "demo station: Icecast did not start on 127.0.0.1:$port" >&2
  cat "$work/icecast.out" "$work/log/error.log" 2>/dev/null >&2 || true
  exit 1
fi

ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i "$work/cycle.wav" \
  -c:a libmp3lame -b:a 128k -content_type audio/mpeg \
  -ice_name "Fonolux demo station" -ice_genre "Local" -ice_description "Soft chords, generated on this computer" \
  -f mp3 "icecast://source:$source_password@127.0.0.1:$port$mount" >"$work/source.out" 2>&1 &
source_pid=$!
pids+=("$source_pid")

url="http://127.0.0.1:$port$mount"
mount_up() { curl -sf --max-time 2 "http://127.0.0.1:$port/status-json.xsl" | grep -q "\"listenurl\":\"[^\"]*$mount\""; }
for _ in $(seq 100); do mount_up && break; sleep 0.1; done
if ! mount_up; then
  echo "demo station: the programme did not go on the air" >&2
  cat "$work/source.out" >&2 || true
  exit 1
fi

titles=("Morning chords" "Slow harmony" "Six soft chords" "Quiet cycle" "Evening chords" "Round again")
set_title() {
  local text=$1
  # The password reaches curl through its standard input, not its command line.
  printf 'user = "admin:%s"\n' "$admin_password" | curl -sf -o /dev/null --max-time 2 -G -K - \
    --data-urlencode "mount=$mount" --data-urlencode "mode=updinfo" --data-urlencode "song=$text" \
    "http://127.0.0.1:$port/admin/metadata" || echo "demo station: could not set the title" >&2
}

echo "Demo station: $url"
part=1
while :; do
  set_title "${titles[$(((part - 1) % ${#titles[@]}))]} (part $part)"
  # Waiting on a background sleep lets Ctrl-C and TERM end the script at once.
  sleep "$title_seconds" &
  sleeper=$!
  wait "$sleeper" || true
  sleeper=""
  if ! kill -0 "$source_pid" 2>/dev/null; then
    echo "demo station: the programme stopped" >&2
    cat "$work/source.out" >&2 || true
    exit 1
  fi
  part=$((part + 1))
done
