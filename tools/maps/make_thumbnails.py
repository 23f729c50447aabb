#!/usr/bin/env python3
"""Writes tools/tex/textures/map_thumbnails.texd: the mission cards' pictures of
the shipped maps (data/maps/*_thumb.png once textool has painted them), drawn
from the maps' own XML so that every wall, door, deploy spot and objective sits
where the game shows it.

The picture is the whole map (its terrain, centred on the origin) as the game's
camera looks down on it: x east to the right and south (-z) at the top, the
map's aspect kept and the rest of the picture left dark.

Run from the project folder after changing a map:
  python3 tools/maps/make_thumbnails.py
  cmake --build build/test --target tex_update_data
"""

import math
import os
import sys
import xml.etree.ElementTree as ET

WIDTH, HEIGHT = 160, 120
OUT = "tools/tex/textures/map_thumbnails.texd"

# Map file, ground colour, noise amount, noise seed.
MAPS = [
    ("sample_house", "4A5A3AFF", 12, 7),
    ("office_block", "4A5A3AFF", 12, 11),
    ("depot", "6A6452FF", 14, 23),
    ("farmstead", "5A6A3AFF", 16, 41),
    ("consulate", "3E5A34FF", 12, 53),
    ("villa", "48603AFF", 12, 67),
    ("harbour_road", "4C5A44FF", 12, 79),
    ("annex", "4E5E3CFF", 12, 31),
]

OUTSIDE = "1A2430FF"
FLOOR = "B8A890FF"
WALL = "5A3E2AFF"
DOOR = "D8C8A8FF"
DOOR_LOCKED = "8090A0FF"
WINDOW = "90B8D8FF"
CRATE = "8A6A40FF"
CAR = "8FB0C8FF"
RESCUE = "40A060FF"
RESCUE_CIVILIAN = "50908CFF"
DEPLOY = "3C78E0FF"
HOSTILE = "D04040FF"
HOSTAGE = "E0D060FF"
BOMB = "E08020FF"
CIVILIAN = "E8E8E8FF"

DOOR_LEAF = 0.9  # metres from the hinge (the door's origin) along its x axis
WINDOW_HALF = 0.5  # metres either side of the window's origin along its x axis
CRATE_HALF = 0.5
CAR_HALF = (2.2, 0.9)  # metres along the car's x and z axes


def numbers(text):
    return [float(v) for v in text.split()]


class Entity:
    def __init__(self, node):
        self.node = node
        self.template = node.get("template", "")
        self.pos = numbers(node.get("pos", "0 0 0"))
        self.rot = numbers(node.get("rot", "1 0 0 0 1 0 0 0 1"))

    def world(self, lx, lz):
        """A local ground point (x, z) in the world (rows of rot times the point, plus pos)."""
        r = self.rot
        return (self.pos[0] + r[0] * lx + r[2] * lz, self.pos[2] + r[6] * lx + r[8] * lz)

    def polygon(self):
        shape = self.node.find("PolyShape")
        if shape is None:
            return []
        pts = []
        for i in range(int(shape.get("num", "0"))):
            p = shape.get("p%d" % i)
            if p is None:
                break
            v = numbers(p)
            pts.append(self.world(v[0], v[2]))
        if len(pts) > 1 and pts[0] == pts[-1]:
            pts.pop()
        return pts

    def wall_segments(self):
        """The wall's branches as segments: each branch starts at its parent node."""
        wall = self.node.find("Wall")
        nodes, segments = {}, []
        if wall is None:
            return segments
        for branch in wall.findall("Branch"):
            keys = sorted((int(k[1:]), v) for k, v in branch.attrib.items() if k[0] == "p" and k[1:].isdigit())
            prev = int(branch.get("parent", "0"))
            for index, text in keys:
                nodes[index] = self.world(*numbers(text)[:2])
                if prev in nodes and prev != index:
                    segments.append((nodes[prev], nodes[index]))
                prev = index
        return segments


class Picture:
    def __init__(self, width_m, depth_m):
        self.scale = min(WIDTH / width_m, HEIGHT / depth_m)
        self.w, self.d = width_m, depth_m
        self.ox = (WIDTH - width_m * self.scale) / 2
        self.oy = (HEIGHT - depth_m * self.scale) / 2
        self.lines = []

    def at(self, x, z):
        """The picture point of a ground point, in pixels from the top-left corner."""
        return (self.ox + (x + self.w / 2) * self.scale, self.oy + (z + self.d / 2) * self.scale)

    def px(self, x, z):
        u, v = self.at(x, z)
        return int(math.floor(u)), int(math.floor(v))

    def rect_m(self, x0, z0, x1, z1, colour):
        u0, v0 = self.at(min(x0, x1), min(z0, z1))
        u1, v1 = self.at(max(x0, x1), max(z0, z1))
        self.lines.append("  rect %d %d %d %d %s" % (round(u0), round(v0), max(round(u1), round(u0) + 1),
                                                      max(round(v1), round(v0) + 1), colour))

    def polygon(self, pts, colour):
        corners = [tuple(round(c) for c in self.at(x, z)) for x, z in pts]
        for i in range(1, len(corners) - 1):
            a, b, c = corners[0], corners[i], corners[i + 1]
            self.lines.append("  tri %d %d %d %d %d %d %s" % (a + b + c + (colour,)))

    def line(self, a, b, width, colour):
        self.lines.append("  line %d %d %d %d %d %s" % (self.px(*a) + self.px(*b) + (width, colour)))

    def disc(self, x, z, r, colour):
        self.lines.append("  disc %d %d %d %s" % (self.px(x, z) + (r, colour)))


def is_hostile(template):
    return template.startswith("Hostile") or template.startswith("Grunt")


def draw(name, ground, noise, seed):
    root = ET.parse("data/maps/%s.xml" % name).getroot()
    terrain = root.find("Terrain")
    pic = Picture(float(terrain.get("widthMeters")), float(terrain.get("heightMeters")))
    entities = [Entity(e) for e in root.iter("Entity")]
    out = ['texture "data/maps/%s_thumb.png" size %d %d format png' % (name, WIDTH, HEIGHT),
           "  fill %s" % OUTSIDE]
    pic.rect_m(-pic.w / 2, -pic.d / 2, pic.w / 2, pic.d / 2, ground)
    pic.lines.append("  noise %d seed %d" % (noise, seed))
    by = lambda test: [e for e in entities if test(e.template)]
    for e in by(lambda t: t.startswith("Floor")):
        pic.polygon(e.polygon(), FLOOR)
    for e in by(lambda t: t == "Rescue Zone"):
        pic.polygon(e.polygon(), RESCUE)
    for e in by(lambda t: t == "Rescue Zone Civilian"):
        pic.polygon(e.polygon(), RESCUE_CIVILIAN)
    for e in by(lambda t: t == "Crate"):
        x, z = e.pos[0], e.pos[2]
        pic.rect_m(x - CRATE_HALF, z - CRATE_HALF, x + CRATE_HALF, z + CRATE_HALF, CRATE)
    for e in by(lambda t: t == "Car"):
        hx, hz = CAR_HALF
        pic.polygon([e.world(-hx, -hz), e.world(hx, -hz), e.world(hx, hz), e.world(-hx, hz)], CAR)
    for e in entities:
        for a, b in e.wall_segments():
            pic.line(a, b, 2, WALL)
    for e in by(lambda t: t.startswith("Door")):
        pic.line(e.world(0, 0), e.world(DOOR_LEAF, 0), 2, DOOR_LOCKED if "Locked" in e.template else DOOR)
    for e in by(lambda t: t.startswith("Window")):
        pic.line(e.world(-WINDOW_HALF, 0), e.world(WINDOW_HALF, 0), 2, WINDOW)
    for e in by(lambda t: t == "Deploy Slot"):
        u, v = pic.px(e.pos[0], e.pos[2])
        pic.lines.append("  rect %d %d %d %d %s" % (u - 2, v - 2, u + 3, v + 3, DEPLOY))
    for e in by(lambda t: t.startswith("Bomb")):
        pic.disc(e.pos[0], e.pos[2], 2, BOMB)
    for e in by(lambda t: t == "Civilian"):
        pic.disc(e.pos[0], e.pos[2], 1, CIVILIAN)
    for e in by(is_hostile):
        pic.disc(e.pos[0], e.pos[2], 2, HOSTILE)
    for e in by(lambda t: t == "Hostage" or t.startswith("VIP")):
        pic.disc(e.pos[0], e.pos[2], 2, HOSTAGE)
    return out + pic.lines + ["end"]


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    text = ["# Made by tools/maps/make_thumbnails.py from data/maps/*.xml: do not edit, run it again.",
            "# Each shipped map from above as the game's camera sees it: x east to the right,",
            "# south at the top, the whole terrain with its aspect kept."]
    for entry in MAPS:
        text += draw(*entry)
    with open(OUT + ".tmp", "w") as f:
        f.write("\n".join(text) + "\n")
    os.replace(OUT + ".tmp", OUT)
    print("wrote %s (%d maps)" % (OUT, len(MAPS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
