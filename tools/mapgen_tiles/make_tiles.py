#!/usr/bin/env python3
"""Writes the map generator's shipped tiles, data/entities/mapgen_tiles/*.xml.

Rooms are whole multiples of 4 m with a wooden door in the middle of every
4 m of their sides, so any two tiles line up door to door on a 4 m grid.
Files are written as the editor saves tiles (format version 2: walls' outer
faces measured, so sizes carry 0.25 m and positions 0.125 m more).
Run from the project folder: python3 tools/mapgen_tiles/make_tiles.py
"""

O = 0.125
ROT_X = "0 0 1 0 1 0 -1 0 0"  # a door in a wall along z
ROT_Z = "1 0 0 0 1 0 0 0 1"


def f(v):
    s = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def wall(w, h):
    pts = [(0, 0), (w, 0), (w, h), (0, h), (0, 0)]
    attrs = " ".join('p%d="%s %s"' % (i, f(x + O), f(z + O)) for i, (x, z) in enumerate(pts))
    return ['        <Entity template="Wall Brick" id="0" pos="0 0 0" rot="1 0 0 0 1 0 0 0 1">',
            '            <Wall numTrees="1" numNodes="%d">' % len(pts),
            '                <Branch parent="0" %s/>' % attrs,
            '            </Wall>', '        </Entity>']


def ent(template, x, z, rot=ROT_Z, inner=None):
    head = '        <Entity template="%s" id="0" pos="%s 0 %s" rot="%s"' % (template, f(x + O), f(z + O), rot)
    if not inner:
        return [head + "/>"]
    return [head + ">"] + ["            " + l for l in inner] + ["        </Entity>"]


def grid_doors(w, h, step=4):
    out = []
    for z in range(step // 2, h, step):
        out += ent("Door Wood", w, z, ROT_X) + ent("Door Wood", 0, z, ROT_X)
    for x in range(step // 2, w, step):
        out += ent("Door Wood", x, h, ROT_Z) + ent("Door Wood", x, 0, ROT_Z)
    return out


def rc(x, z, required):
    return ent("Rand Control", x, z, ROT_Z, ['<RandControl required="%s" external="0"/>' % required])


def tile(name, tags, w, h, body, extra=""):
    head = '    <Prefab name="%s" tags="%s" extraLayer="%s" width="%s" height="%s" formatVersion="2">' % (
        name, tags, extra, f(w + 0.25), f(h + 0.25))
    return [head] + body + ["    </Prefab>"]


def write(path, comment, tiles):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>'] + comment + ["<Tiles>"] + tiles + ["</Tiles>", ""]
    with open(path, "w") as out:
        out.write("\n".join(lines))


rooms = []
rooms += tile("Room 4x4", "room,small", 4, 4, wall(4, 4) + grid_doors(4, 4) + rc(2, 2, "furnished"), "small")
rooms += tile("Room 4x8", "room,medium", 4, 8, wall(4, 8) + grid_doors(4, 8), "medium")
rooms += tile("Room 8x8", "room,large", 8, 8, wall(8, 8) + grid_doors(8, 8) + rc(4, 4, "furnished"), "large")
rooms += tile("Corridor 4x12", "room,corridor", 4, 12, wall(4, 12) + grid_doors(4, 12))
rooms += tile("Furniture 4x4 Crates", "room,small,furnished", 4, 4,
              wall(4, 4) + grid_doors(4, 4) + ent("Crate", 1, 1) + ent("Crate", 3, 3))
rooms += tile("Furniture 8x8 Crates", "room,large,furnished", 8, 8,
              wall(8, 8) + grid_doors(8, 8) + ent("Crate", 1.5, 1.5) + ent("Crate", 6.5, 1.5) +
              ent("Chair Sit", 6.5, 6.5))
write("data/entities/mapgen_tiles/rooms.xml",
      ["<!-- The map generator's rooms and corridor: brick walls on the tile edges, a wooden",
       "     door in the middle of every 4 m of side where other tiles may attach. Furnished",
       "     variants lend their furniture to rooms whose extra layer names their size. -->"], rooms)

exp = []
exp += tile("Room 8x8 Window", "room,large,experimental", 8, 8,
            wall(8, 8) + grid_doors(8, 8) + ent("Window Glass", 4, 8, ROT_Z))
exp += tile("Corridor 2x6", "room,corridor,experimental", 2, 6, wall(2, 6) + grid_doors(2, 6, 2)[:2] +
            ent("Door Wood", 1, 6, ROT_Z) + ent("Door Wood", 1, 0, ROT_Z))
exp += tile("Closet 2x2", "room,small,experimental", 2, 2, wall(2, 2) + ent("Door Wood", 1, 0, ROT_Z))
write("data/entities/mapgen_tiles/_experimental.xml",
      ["<!-- Tiles still being tried out: listed by the generator panel, off until enabled. -->"], exp)
