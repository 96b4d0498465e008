#!/usr/bin/env python3
"""Writes a large "Solid.3ds" for the whole-run benchmark: the sample boat's file with PAIRS
pairs of wavy grid meshes added (each of 57,000 triangles, with a "...Uv" twin of the same
shape and its own texture coordinates, in two smoothing groups), every one placed by a
keyframer node, so that the importer runs through to the packed boat.

usage: gen_model.py SAMPLE.3ds PAIRS OUT.3ds [ROWS]

ROWS (default 190) makes each mesh 150 x ROWS quads: fewer for a model that is quicker to import."""
import math
import struct
import sys
from array import array

QUADS_X, QUADS_Y = 150, 190  # 57,000 triangles, 28,841 vertices a mesh


def chunk(cid, payload):
    return struct.pack('<HI', cid, 6 + len(payload)) + payload


def children(data, start, end):
    while start + 6 <= end:
        cid, length = struct.unpack_from('<HI', data, start)
        yield cid, start, start + length
        start += length


def grid_object(name, index, twin, rows):
    nx, ny = QUADS_X + 1, rows + 1
    pts = array('f')
    uvs = array('f')
    for y in range(ny):
        for x in range(nx):
            pts.extend((x * 0.02 + 4.0 * (index % 4), y * 0.02 + 5.0 * (index // 4),
                        0.1 * math.sin(x * 0.3) * math.cos(y * 0.2)))
            uvs.extend((x / QUADS_X * (3 if twin else 1), y / rows))
    faces = array('H')
    smoothing = array('I')
    for y in range(rows):
        for x in range(QUADS_X):
            a = y * nx + x
            faces.extend((a, a + 1, a + nx + 1, 0, a, a + nx + 1, a + nx, 0))
            group = 1 if y < rows // 2 else 2
            smoothing.extend((group, group))
    faces_payload = struct.pack('<H', len(faces) // 4) + faces.tobytes() + chunk(0x4150, smoothing.tobytes())
    matrix = struct.pack('<12f', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
    mesh = (chunk(0x4110, struct.pack('<H', nx * ny) + pts.tobytes()) +
            chunk(0x4140, struct.pack('<H', nx * ny) + uvs.tobytes()) +
            chunk(0x4160, matrix) + chunk(0x4120, faces_payload))
    return chunk(0x4000, name.encode() + b'\0' + chunk(0x4100, mesh))


def track(values):
    return struct.pack('<HIII', 0, 0, 0, 1) + struct.pack('<IH', 0, 0) + struct.pack('<%df' % len(values), *values)


def node(name, node_id):
    return chunk(0xB002, chunk(0xB030, struct.pack('<H', node_id)) +
                 chunk(0xB010, name.encode() + b'\0' + struct.pack('<HHH', 0, 0, 65535)) +
                 chunk(0xB013, struct.pack('<3f', 0, 0, 0)) +
                 chunk(0xB020, track((0, 0, 0))) + chunk(0xB021, track((0, 0, 0, 1))) +
                 chunk(0xB022, track((1, 1, 1))))


def main():
    sample, pairs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else QUADS_Y
    data = open(sample, 'rb').read()
    main_id, main_len = struct.unpack_from('<HI', data, 0)
    parts = []
    objects = b''.join(grid_object('Filler%02d' % i + suffix, i, bool(suffix), rows)
                       for i in range(pairs) for suffix in ('', 'Uv'))
    nodes = b''.join(node('Filler%02d' % i + suffix, 30000 + 2 * i + k)
                     for i in range(pairs) for k, suffix in enumerate(('', 'Uv')))
    for cid, start, end in children(data, 6, main_len):
        if cid == 0x3D3D:
            parts.append(chunk(cid, data[start + 6:end] + objects))
        elif cid == 0xB000:
            parts.append(chunk(cid, data[start + 6:end] + nodes))
        else:
            parts.append(data[start:end])
    open(out, 'wb').write(chunk(main_id, b''.join(parts)))
    print('%s: %d added triangles' % (out, pairs * 2 * QUADS_X * rows * 2))


if __name__ == '__main__':
    main()
