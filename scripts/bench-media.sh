#!/usr/bin/env bash
# Runs the media benchmarks next to their peer, ffmpeg, on the same inputs:
#   1. decoding a 60-minute 128 kbit/s MP3 (TMP3In pulled by a discarding output vs
#      "ffmpeg -i file -f null -"), wall time;
#   2. receiving a live 128 kbit/s MP3 stream from a loopback Icecast server (TWMStreamedIn vs
#      "ffmpeg -i URL -f null -"), CPU time over SECONDS (default 60), and the connect-to-first-
#      PCM time.
# Usage: scripts/bench-media.sh [build-dir]   (the build must have FONOLUX_BENCH on)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${SECONDS_TO_RECEIVE:-60}
cmake --build "$build" -j2 --target bench_media >/dev/null

work=$(mktemp -d /tmp/fonolux-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

cache=/tmp/fonolux-bench-hour.mp3
if [ ! -s "$cache" ]; then
  echo "making a 60-minute 128 kbit/s MP3 (once)..."
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "anoisesrc=r=44100:a=0.2:d=3600" -ac 2 \
    -c:a libmp3lame -b:a 128k "$cache"
fi

echo "== decoding $cache"
FONOLUX_BENCH_MP3=$cache "$build/bench/bench_media" --benchmark_filter=Mp3In
for i in 1 2 3; do
  /usr/bin/time -f "peer ffmpeg -f null: wall %e s, user %U s, sys %S s" \
    ffmpeg -nostdin -loglevel error -i "$cache" -f null - 2>&1
done

echo "== live stream"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/log"
[ "$(id -u)" = 0 ] && chown -R icecast2:icecast "$work" && chmod 755 "$work"
owner=""
[ "$(id -u)" = 0 ] && owner="<changeowner><user>icecast2</user><group>icecast</group></changeowner>"
cat >"$work/icecast.xml" <<XML
<icecast><limits><clients>20</clients><sources>4</sources><burst-size>65535</burst-size></limits>
<authentication><source-password>benchsrc</source-password><admin-user>admin</admin-user><admin-password>benchadm</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>/usr/share/icecast2</basedir><logdir>$work/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>1</loglevel></logging>
<security><chroot>0</chroot>$owner</security></icecast>
XML
icecast2 -c "$work/icecast.xml" >/dev/null 2>&1 & pids+=($!)
sleep 0.5
ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=f=440:r=44100" -ac 2 -c:a libmp3lame -b:a 128k \
  -f mp3 -content_type audio/mpeg "icecast://source:benchsrc@127.0.0.1:$port/live.mp3" & pids+=($!)
sleep 2
url="http://127.0.0.1:$port/live.mp3"
FONOLUX_BENCH_URL=$url FONOLUX_BENCH_SECONDS=$seconds "$build/bench/bench_media" --benchmark_filter=Stream
/usr/bin/time -f "peer ffmpeg -f null on the stream for $seconds s: user %U s, sys %S s, wall %e s" \
  ffmpeg -nostdin -loglevel error -t "$seconds" -i "$url" -f null - 2>&1
