#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/), field by
field in the input layout that FrameReaderFuzz.cpp and FrameGeometryFuzz.cpp
read. The seeds are in the repository; run this only after changing a layout:

    python3 tests/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

COLOUR, DEPTH = 0, 1
NO_CAPS, PIXEL_CAPS, ANY_CAPS, TEXT_CAPS, PREVIOUS_CAPS = range(5)
PROGRESSIVE, INTERLEAVED, MIXED, FIELDS, ALTERNATE = range(5)
FRAME_SIZE, CAPS_SIZE, GIVEN_SIZE, HALF_CAPS_SIZE = range(4)
NO_META, CAPS_META, MOVED_META, ANY_META = range(4)
CORRUPTED = 1 << 0
INTERLACED, TFF, ONEFIELD = 1 << 1, 1 << 2, 1 << 4


def u8(v): return struct.pack("<B", v)
def u16(v): return struct.pack("<H", v)
def u32(v): return struct.pack("<I", v)
def u64(v): return struct.pack("<Q", v)
def i8(v): return struct.pack("<b", v)
def i16(v): return struct.pack("<h", v)
def i32(v): return struct.pack("<i", v)
def i64(v): return struct.pack("<q", v)


def sample(device, width, height, caps=PIXEL_CAPS, mode=PROGRESSIVE, text=b"", memories=(), size=FRAME_SIZE,
           given=0, change=0, unmappable=0, meta=NO_META, moves=(), own_map=None, flags=0, no_buffer=False):
    """One sample: geometry, caps (of the frame's size), buffer, meta, flags.
    `memories` are the cut points between memories; `unmappable` the bits of
    the memories that cannot be mapped; `moves` the (offset, stride) changes
    of a moved meta, one pair per plane; `own_map` the skew of the meta's own
    map function (None: GStreamer's)."""
    out = u8(device) + u16(width - 1) + u16(height - 1)
    out += u8(caps)
    if caps in (PIXEL_CAPS, ANY_CAPS):
        out += u8(3) + u8(mode) + u8(0)  # both sizes the frame's, no extra feature
    elif caps == TEXT_CAPS:
        out += u8(len(text)) + text
    out += u8(len(memories)) + u8(size)
    if size == GIVEN_SIZE:
        out += u16(given)
    out += i8(change)
    for cut in memories:
        out += u16(cut)
    out += u8(0x35)  # content seed
    out += u8(unmappable)
    out += u8(meta)
    if meta == MOVED_META:
        for offset, stride in moves:
            out += i16(offset) + i16(stride)
    if meta != NO_META:
        out += u8(0)  # frame flags
        out += u8(0) if own_map is None else u8(1) + i16(own_map)
    out += u8(flags)
    out += u8(1 if no_buffer else 0)
    return out


def reader_input(*samples):
    return u8(len(samples) - 1) + b"".join(samples)


READER_SEEDS = {
    "colour_tight": reader_input(sample(COLOUR, 8, 4)),
    "depth_default_rows": reader_input(sample(DEPTH, 3, 2, size=CAPS_SIZE)),
    "depth_caps_meta": reader_input(sample(DEPTH, 5, 3, size=CAPS_SIZE, meta=CAPS_META)),
    # RGB 1 x 1 in one byte, meta stride 3 (the caps' default stride is 4).
    "meta_row_past_end": reader_input(sample(COLOUR, 1, 1, size=GIVEN_SIZE, given=1, meta=MOVED_META,
                                             moves=[(0, -1)])),
    # RGB 1 x 1 in three bytes, meta offset 1, stride 4.
    "meta_offset_past_end": reader_input(sample(COLOUR, 1, 1, size=GIVEN_SIZE, given=3, meta=MOVED_META,
                                                moves=[(1, 0)])),
    # RGB 1 x 2 in six bytes, meta offset 0, stride -3: the second row lies before the buffer.
    "meta_negative_stride": reader_input(sample(COLOUR, 1, 2, size=GIVEN_SIZE, given=6, meta=MOVED_META,
                                                moves=[(0, -7)])),
    # GRAY16_LE 1 x 1 in two memories of one byte, meta stride 2.
    "plane_across_memories": reader_input(sample(DEPTH, 1, 1, memories=[1], meta=MOVED_META, moves=[(0, -2)])),
    # RGB 1 x 38, one field in 76 bytes.
    "alternate_field": reader_input(sample(COLOUR, 1, 38, mode=ALTERNATE, size=CAPS_SIZE, flags=TFF | ONEFIELD)),
    "interleaved_frame": reader_input(sample(COLOUR, 1, 38, mode=INTERLEAVED, size=CAPS_SIZE, flags=INTERLACED)),
    "caps_text": reader_input(sample(COLOUR, 2, 2, caps=TEXT_CAPS,
                                     text=b"video/x-raw,format=RGB,width=2,height=2,framerate=30/1")),
    "no_caps_corrupted": reader_input(sample(DEPTH, 4, 4, caps=NO_CAPS, flags=CORRUPTED)),
    "no_buffer": reader_input(sample(COLOUR, 4, 4, no_buffer=True)),
    # A meta's own map function that puts the plane one byte before the mapping.
    "own_meta_map_before_buffer": reader_input(sample(DEPTH, 4, 4, size=CAPS_SIZE, meta=CAPS_META, own_map=-1)),
    "own_meta_map_over_memories": reader_input(sample(DEPTH, 4, 4, size=CAPS_SIZE, memories=[8], meta=CAPS_META,
                                                      own_map=0)),
    "unmappable_with_meta": reader_input(sample(DEPTH, 4, 4, size=CAPS_SIZE, unmappable=0b1, meta=CAPS_META)),
    "unmappable_second_memory": reader_input(sample(DEPTH, 4, 4, memories=[8], unmappable=0b10)),
    "three_samples_shared_caps": reader_input(sample(COLOUR, 6, 3), sample(DEPTH, 9, 3, caps=PREVIOUS_CAPS),
                                              sample(COLOUR, 6, 3, caps=PREVIOUS_CAPS, memories=[20, 40])),
}

FRAME_SIZE_CHECK, REGION_CHECK, ROWS_CHECK = range(3)

GEOMETRY_SEEDS = {
    "size_colour": u8(FRAME_SIZE_CHECK) + i32(3) + i32(1920) + i32(1080) + u8(0),
    "size_depth": u8(FRAME_SIZE_CHECK) + i32(1) + i32(480) + i32(270) + u8(1),
    "size_past_cap": u8(FRAME_SIZE_CHECK) + i32(4) + i32(65536) + i32(8192) + u8(1),
    "region_moved_left": u8(REGION_CHECK) + i32(1900) + i32(0) + i32(100) + i32(100) + i32(1920) + i32(1080),
    "region_negative": u8(REGION_CHECK) + i32(-5) + i32(-7) + i32(10) + i32(10) + i32(480) + i32(270),
    "region_near_int_max": u8(REGION_CHECK) + i32(2**31 - 1) + i32(0) + i32(10) + i32(10) + i32(1920) + i32(1080),
    "rows_fit": u8(ROWS_CHECK) + u64(1) + i64(4) + u64(3) + i32(2) + u64(8),
    "rows_wrap": u8(ROWS_CHECK) + u64(2**64 - 1) + i64(2**62) + u64(3) + i32(5) + u64(2**63),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("frame_reader", READER_SEEDS)
write("frame_geometry", GEOMETRY_SEEDS)
