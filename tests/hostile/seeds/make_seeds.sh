#!/usr/bin/env bash
# Makes the seed streams of the hostile module once: a small H.264 stream
# (64 x 48, a key frame every third picture, parameter sets in band, fragments
# of at most 300 bytes) and a small depth stream (16 x 8 GRAY16_LE, caps in
# band), each as RTP packets after their 16-bit lengths (rtpstreampay).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
gst-launch-1.0 -q videotestsrc num-buffers=6 pattern=ball ! video/x-raw,width=64,height=48,framerate=30/1,format=I420 \
    ! x264enc key-int-max=3 bframes=0 tune=zerolatency speed-preset=ultrafast ! video/x-h264,profile=baseline \
    ! rtph264pay pt=96 mtu=300 config-interval=-1 aggregate-mode=zero-latency ! rtpstreampay \
    ! filesink location="$here/color.rtp"
gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,width=16,height=8,framerate=30/1,format=GRAY16_LE \
    ! rtpgstpay pt=96 mtu=200 config-interval=1 ! rtpstreampay ! filesink location="$here/depth.rtp"
