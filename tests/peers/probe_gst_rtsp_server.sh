#!/usr/bin/env bash
# Checks the GStreamer RTSP peer with ffprobe, a client this project did not
# write: every codec and authentication scheme over UDP and TCP, each decoded
# for a few seconds. Prints one line per case; exits 1 if any case fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${SECONDS_PER_CASE:-3}
declare -A codecName=([h264]=H.264 [h264-noaud]=H.264 [jpeg]=MJPEG [mpeg4]=MPEG4)
declare -A decoder=([h264]=h264 [h264-noaud]=h264 [jpeg]=mjpeg [mpeg4]=mpeg4)
failed=0
for codec in h264 h264-noaud jpeg mpeg4; do
  for auth in none basic digest; do
    for transport in udp tcp; do
      out=$(mktemp)
      /usr/bin/python3 "$here/gst_rtsp_server.py" --codec "$codec" --auth "$auth" --user admin --password secret \
        --lifetime $((seconds + 20)) >"$out" 2>/dev/null &
      server=$!
      for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
      port=$(head -n 1 "$out")
      url="rtsp://admin:secret@127.0.0.1:$port/PSIA/Streaming/channels/1?videoCodecType=${codecName[$codec]}"
      result=$(timeout $((seconds + 15)) ffprobe -v error -rtsp_transport "$transport" -read_intervals "%+$seconds" \
        -count_frames -select_streams v:0 -of csv=p=0 \
        -show_entries stream=codec_name,width,height,nb_read_frames "$url" 2>&1 | tr '\n' ' ')
      kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$out"
      # A session may begin between key frames (MPEG-4 does: its encoder keeps
      # its state over the flush at PLAY); ffprobe warns and decodes on.
      frames=$(grep -oE "${decoder[$codec]},320,240,[0-9]+" <<<"$result" | cut -d, -f4)
      verdict=ok
      if [ -z "$frames" ] || [ "$frames" -lt $((seconds * 25 * 9 / 10)) ]; then verdict=FAIL; failed=1; fi
      printf '%-10s %-6s %-3s %-4s %s\n' "$codec" "$auth" "$transport" "$verdict" "$result"
    done
  done
done
exit $failed
