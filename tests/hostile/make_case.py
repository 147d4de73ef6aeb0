#!/usr/bin/env python3
"""Makes a hand-made case from a well-behaved module's script: the frames of
the first loop up to step FROM go out as they are, then the packets given,
then the rest. Each packet is REF:CHANGE, REF a frame step of the plain
script (its RTP header is kept), CHANGE one of
    as-is           the packet unchanged
    payload=HEX     the payload replaced
    empty           the payload removed
Example (the plain script from vision-hostile-module --plain color --write FILE):
    make_case.py plain.script 11 "11:as-is" "12:empty" "13:as-is" > case.script
"""
import sys


def main():
    plain, start = sys.argv[1], int(sys.argv[2])
    lines = open(plain).read().splitlines()
    head = [l for l in lines if not l.startswith(("frame", "pause"))]
    stream = [l for l in lines if l.startswith(("frame", "pause"))]
    frames = [i for i, l in enumerate(stream) if l.startswith("frame")]
    out = head
    out += stream[: frames[start]]
    for given in sys.argv[3:]:
        ref, change = given.split(":", 1)
        packet = bytes.fromhex(stream[frames[int(ref)]].split()[1])[4:]
        header = packet[:12]
        if change == "as-is":
            body = packet[12:]
        elif change == "empty":
            body = b""
        else:
            body = bytes.fromhex(change.split("=", 1)[1])
        packet = header + body
        out.append("frame " + (b"$\x00" + len(packet).to_bytes(2, "big") + packet).hex())
    last = int(sys.argv[-1].split(":")[0])
    out += stream[frames[last] + 1 :]
    print("\n".join(out))


main()
