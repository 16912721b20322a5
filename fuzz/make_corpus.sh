#!/usr/bin/env bash
# Seeds every fuzz target's corpus with real files: settings files as the
# recorder saves them, an MJPG recording from mjpgdemo, camera streams and
# pictures caught from testcam in each of its modes (127.0.0.1 only), and the
# texts the list and the camera addresses hold.
#   fuzz/make_corpus.sh FUZZ_BUILD_DIR CORPUS_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
OUT=$2
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d)
TESTCAM_PID=
cleanup() {
  if [ -n "$TESTCAM_PID" ]; then kill "$TESTCAM_PID" 2>/dev/null || true; wait "$TESTCAM_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

for t in settings mjpg_reader stream_cutter camera_url datetime_key jpeg_decode player_info; do
  mkdir -p "$OUT/fuzz_$t"
done

# Settings files.
"$BUILD/fuzz/fuzz_seeds" "$OUT/fuzz_settings"

# A recording of three frames, whole and cut off in its last frame; the reader's
# seeds lead with the 8 bytes that choose its steps.
"$BUILD/tools/mjpgdemo/mjpgdemo" "$WORK/demo.mjpg" 3 >/dev/null
size=$(stat -c %s "$WORK/demo.mjpg")
head -c $((size - size / 6)) "$WORK/demo.mjpg" >"$WORK/cut.mjpg"
for f in demo cut; do
  cp "$WORK/$f.mjpg" "$OUT/fuzz_player_info/$f.mjpg"
  { printf '\x00\x01\x02\x41\x21\x80\xfe\x03'; cat "$WORK/$f.mjpg"; } >"$OUT/fuzz_mjpg_reader/$f.mjpg"
done

# Streams and pictures from the test camera, small pictures so the seeds stay short.
catch_mode() {  # $1 mode, $2 path, $3 bytes
  local portfile=$WORK/port.$1
  "$BUILD/tools/testcam/testcam" --port 0 --port-file "$portfile" --width 64 --height 48 --fps 50 \
    --motion --mode "$1" --duration 10 >/dev/null 2>&1 &
  TESTCAM_PID=$!
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
  python3 - "$(cat "$portfile")" "$2" "$3" "$WORK/$1.bytes" <<'PY'
import socket, sys, time
port, path, limit, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = b""
try:
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    s.sendall(("GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
    end = time.time() + 2
    while len(data) < limit and time.time() < end:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
except OSError:
    pass
open(out, "wb").write(data[:limit])
PY
  kill "$TESTCAM_PID" 2>/dev/null || true
  wait "$TESTCAM_PID" 2>/dev/null || true
  TESTCAM_PID=
}
for mode in normal thumbnail html-error garbage close-mid-frame oversized undecodable; do
  catch_mode "$mode" video.mjpg 20000
  if [ -s "$WORK/$mode.bytes" ]; then
    { printf '\x12\x34\x56\x78'; cat "$WORK/$mode.bytes"; } >"$OUT/fuzz_stream_cutter/$mode"
  fi
done
catch_mode normal image.jpg 20000

# Single pictures: the snapshot answer's body and the recording's frames.
python3 - "$WORK" "$OUT/fuzz_jpeg_decode" <<'PY'
import sys, os
work, out = sys.argv[1], sys.argv[2]
n = 0
for name in ("normal.bytes", "thumbnail.bytes", "demo.mjpg"):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        continue
    data = open(path, "rb").read()
    start = data.find(b"\xff\xd8")
    while start >= 0 and n < 12:
        end = data.find(b"\xff\xd9", start)
        if end < 0:
            break
        open(os.path.join(out, "picture%02d.jpg" % n), "wb").write(data[start:end + 2])
        n += 1
        start = data.find(b"\xff\xd8", end)
PY

# Texts: camera addresses and list date/time cells.
i=0
for url in "http://127.0.0.1:8080/video.mjpg" "http://user:pass@127.0.0.1/image.jpg?user=a&pwd=b" \
           "ftp://cam:pw@127.0.0.1:2121/snaps/snap.jpg" "http://[::1]:8081/video" "127.0.0.1/cgi-bin/video.cgi" \
           "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n" \
           "HTTP/1.0 401 Unauthorized\r\n"; do
  printf '%b' "$url" >"$OUT/fuzz_camera_url/seed$i"; i=$((i + 1))
done
i=0
for text in "12/06/26 (05:53:43 PM)" "Dec 6 2026 17:53:43" "Mon Jan  5 00:00:01 AM 1970" \
            "2026-12-06 17:53:43" "1/1/99 (12:00:00 AM)"; do
  printf '%s' "$text" >"$OUT/fuzz_datetime_key/seed$i"; i=$((i + 1))
done
echo "corpus seeds in $OUT"
