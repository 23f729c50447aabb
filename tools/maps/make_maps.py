#!/usr/bin/env python3
"""Writes the shipped missions drawn by hand as plans: data/maps/office_block.xml,
data/maps/depot.xml, data/maps/farmstead.xml, data/maps/consulate.xml, data/maps/villa.xml and
data/maps/harbour_road.xml. Their thumbnails are drawn from
them by tools/maps/make_thumbnails.py (run it after this).

Coordinates: x east, z north, metres; the squads deploy in the south.
The game camera shows -z at the top of the window: this file's south is what
the player sees at the top, its north at the bottom. Briefings name sides as
the player sees them (top = north), the opposite of this file's z.
Run from the project folder: python3 tools/maps/make_maps.py
"""

import math

DOOR = 0.9  # a door leaf's width; its origin is the hinge


def f(v):
    s = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def facing(fx, fz):
    """The rotation whose forward axis (third column) is (fx, 0, fz)."""
    n = math.hypot(fx, fz)
    fx, fz = fx / n, fz / n
    return " ".join(f(v) for v in (fz, 0, fx, 0, 1, 0, -fx, 0, fz))


NORTH, SOUTH, EAST, WEST = facing(0, 1), facing(0, -1), facing(1, 0), facing(-1, 0)


class MapWriter:
    def __init__(self, name, comment, scenario, width, height, graphics):
        self.head = ['<?xml version="1.0" encoding="UTF-8"?>', "<!-- " + comment.strip() + " -->",
                     '<Map name="%s">' % name,
                     "    <Scenario %s/>" % " ".join('%s="%s"' % kv for kv in scenario),
                     "    <Graphics %s/>" % " ".join('%s="%s"' % kv for kv in graphics),
                     '    <Terrain widthMeters="%d" heightMeters="%d">' % (width, height),
                     '        <Materials num="1" mat0="grass"/>', "    </Terrain>", "    <MusicTracks/>",
                     "    <Entities>"]
        self.body = []
        self.next_id = 1
        self.slots = []

    def note(self, text):
        self.body.append("        <!-- %s -->" % text)

    def ent(self, template, x, z, rot=NORTH, inner=None, y=0.0):
        i = self.next_id
        self.next_id += 1
        head = '        <Entity template="%s" id="%d" pos="%s %s %s" rot="%s"' % (template, i, f(x), f(y), f(z), rot)
        if not inner:
            self.body.append(head + "/>")
        else:
            self.body.append(head + ">")
            self.body += ["            " + l for l in inner]
            self.body.append("        </Entity>")
        return i

    # ---- structure
    def walls(self, branches, template="Wall Brick"):
        """One wall entity; each branch is (parent node or None, points). The
        first branch starts the tree; a later one continues from a node
        already listed (numbered in order across branches)."""
        lines, n = [], 0
        for parent, pts in branches:
            attrs = " ".join('p%d="%s %s"' % (n + k, f(x), f(z)) for k, (x, z) in enumerate(pts))
            lines.append('    <Branch parent="%d" %s/>' % (n if parent is None else parent, attrs))
            n += len(pts)
        return self.ent(template, 0, 0, NORTH, ['<Wall numTrees="1" numNodes="%d">' % n] + lines + ["</Wall>"])

    def poly(self, x0, z0, x1, z1):
        pts = [(x0, z0), (x1, z0), (x1, z1), (x0, z1), (x0, z0)]
        return '<PolyShape num="5" %s/>' % " ".join('p%d="%s 0 %s"' % (k, f(x), f(z)) for k, (x, z) in enumerate(pts))

    def floor(self, x0, z0, x1, z1):
        return self.ent("Floor Tiles", 0, 0, NORTH, [self.poly(x0, z0, x1, z1)])

    def door_x(self, cx, z, template="Door Wood"):
        """A door centred at cx in a wall running along x."""
        return self.ent(template, cx - DOOR / 2, z, NORTH)

    def door_z(self, x, cz, template="Door Wood"):
        """A door centred at cz in a wall running along z."""
        return self.ent(template, x, cz + DOOR / 2, EAST)

    def window_x(self, cx, z):
        return self.ent("Window Glass", cx, z, NORTH)

    def window_z(self, x, cz):
        return self.ent("Window Glass", x, cz, EAST)

    def indoors(self, x0, z0, x1, z1, effect="room_small"):
        self.ent("Sound Shader Indoor", 0, 0, NORTH,
                 [self.poly(x0, z0, x1, z1),
                  '<SoundShader effectID="%s" defaultIndoors="true" defaultOutdoors="false"/>' % effect])

    # ---- people and markers
    def human(self, template, x, z, rot=NORTH, targets=(), extra=()):
        inner = []
        if targets:
            inner.append('<Targets num="%d" %s/>' % (len(targets), " ".join(
                'id%d="%d"' % (k, t) for k, t in enumerate(targets))))
        inner += list(extra)
        return self.ent(template, x, z, rot, inner)

    def waypoints(self, name, points, loop=True):
        """points: (x, z) or (x, z, waitMsec)."""
        inner = ['<Waypoints name="%s" loopable="%s" num="%d">' % (name, "true" if loop else "false", len(points))]
        for p in points:
            wait = ' waitMsec="%d"' % p[2] if len(p) > 2 else ""
            inner.append('    <Point p="%s 0 %s"%s/>' % (f(p[0]), f(p[1]), wait))
        inner.append("</Waypoints>")
        return self.ent("Waypoints", points[0][0], points[0][1], NORTH, inner)

    def squad(self, slots, troopers):
        """Deploy slots, and the map's squad (its size) on the first of them."""
        self.slots += list(slots)
        for x, z in slots:
            self.ent("Deploy Slot", x, z)
        for template, (x, z) in zip(troopers, slots):
            self.ent(template, x, z)

    def light_point(self, x, z, color, radius, mult=1.2, y=2.2, shadow=True):
        limit = ' limitType="Shadow"' if shadow else ""
        return self.ent("Light Point", x, z, NORTH, [
            '<Light color="%s" colorMultiplier="%s" radiusMeters="%s"%s isIndoorLight="true" startDisabled="false"/>' %
            (color, f(mult), f(radius), limit)], y=y)

    def sky(self, x, z):
        """Outdoor and indoor ambient light, the sun from the south-west, the
        open-air sound and the wind, grouped at a corner of the map."""
        self.ent("Light Ambiental", x, z, NORTH, [
            '<Light color0="8090A8" color1="605848" colorMultiplier="0.8" isIndoorLight="false" startDisabled="false"/>'],
            y=2)
        self.ent("Light Ambiental", x + 1, z, NORTH, [
            '<Light color0="404850" color1="302820" colorMultiplier="0.6" isIndoorLight="true" startDisabled="false"/>'],
            y=2)
        self.ent("Light Directional", x + 2, z, "0.6748 0 -0.738 0.6497 0.4744 0.594 0.3501 -0.8803 0.3201", y=2)
        self.ent("Sound Shader Outdoor", x + 3, z, NORTH,
                 ['<SoundShader effectID="outdoor_open" defaultIndoors="false" defaultOutdoors="true"/>'])

    def deploy_lamp(self):
        """A lamp over the middle of the deploy spots. While the player
        deploys, his troopers see nothing yet; the ground a lamp at the spots
        lights is what he sees of where he places them."""
        if not self.slots:
            return None
        x = sum(s[0] for s in self.slots) / len(self.slots)
        z = sum(s[1] for s in self.slots) / len(self.slots)
        return self.ent("Light Point", x, z, NORTH, [
            '<Light color="F0ECE0" colorMultiplier="1" radiusMeters="10" isIndoorLight="false" startDisabled="false"/>'],
            y=4)

    def write(self, path):
        # The deploy lamp last, so the ids before it stay as they were.
        self.deploy_lamp()
        with open(path, "w") as out:
            out.write("\n".join(self.head + self.body + ["    </Entities>", "</Map>", ""]))


GRAPHICS = [("fogColor", "E8C47D"), ("fogDensity", "0.25"), ("windSpeed", "0.05"), ("windDirection", "45"),
            ("cloudDensity", "0.2"), ("waterClarity", "0.95"), ("terrainNormalsStrength", "1"),
            ("gossaoStrength", "3"), ("gossaoStrengthTerrain", "5"), ("gossaoDirectionalOcclusion", "0"),
            ("gossaoLevelsMin", "0.05")]


def scenario(kind, win_seconds, hostiles, hostages=0):
    return [("type", kind), ("noVisualIntel", "false"), ("referenceWinTimeSeconds", str(win_seconds)),
            ("numKnownHostiles", str(hostiles)), ("numUncertainHostiles", "0"), ("numArrestWarrants", "0"),
            ("numKnownHostages", str(hostages)), ("challenges", "0")]


def depot():
    """Bomb defusal in a storage hall. The hall's south side is an open
    loading gate; the bomb maker arms his device against the north wall and
    the blast at the end of his count reaches the yard through the gate."""
    m = MapWriter("@mission_depot",
                  "The Depot: a storage hall of 28 x 14 m with two offices at its west end and an open\n"
                  "     loading gate in the middle of its south wall. The bomb maker kneels at his device by\n"
                  "     the north wall; his count is the bomb's timer. Two guards in the hall, one in an office.\n"
                  "     Made by tools/maps/make_maps.py.",
                  scenario("BombDefusal", 70, 4), 64, 64, GRAPHICS)
    m.note("Outer walls (-14, -6) to (14, 8), the gate from x = -3 to 3 left open; the offices' partition at"
           " x = -8 and their dividing wall at z = 1.")
    m.walls([(None, [(-3, -6), (-8, -6), (-14, -6), (-14, 1), (-14, 8), (-8, 8), (14, 8), (14, -6), (3, -6)]),
             (1, [(-8, 1), (-8, 8)]),
             (9, [(-14, 1)])])
    m.floor(-14, -6, 14, 8)
    m.door_z(-8, -2.5)   # hall to the south office
    m.door_z(-8, 4.5)    # hall to the north office
    m.door_z(14, 1)      # the east side door
    m.door_x(-11, 1)     # between the offices
    m.window_x(9, -6)
    m.window_x(-11, -6)
    m.indoors(-14, -6, 14, 8, "room_large")
    m.note("Stacks of crates in the hall: cover on the way from the gate to the device.")
    for x, z in [(-4, -1), (-4, 0), (4.5, -1.5), (5.5, -1.5), (2.5, 3), (9, 3), (-5, 5)]:
        m.ent("Crate", x, z)
    m.note("The bomb: the device, and the man arming it at the first tick (the trigger hands him his"
           " bomb; its arming time is his count).")
    device = m.ent("Bomb Device", 0, 7.2, EAST)  # its first axis points south: he kneels south of it
    bench = m.waypoints("bomb_bench", [(0, 6.5)], loop=False)
    maker = m.human("Hostile Bomb Maker", 0, 6.5, SOUTH, [device])
    m.ent("Trigger", 0, 5, NORTH, ['<Targets num="2" id0="%d" id1="%d"/>' % (bench, maker), '<Trigger ON_MAP_START="0"/>'])
    m.note("The guards: one walks the hall, one watches the side door, one sits in the north office.")
    route = m.waypoints("hall_round", [(-5, 2), (-2, 6, 3000), (11, 5), (10, -3, 2000), (0, -3)])
    m.human("Hostile Rifleman", 0, -3, WEST, [route])
    m.human("Grunt Insurgent", 11, 1, EAST)
    chair = m.ent("Chair Sit", -11, 5)
    m.human("Grunt Insurgent", -10, 4, NORTH, [chair])
    m.note("The squad deploys in the yard 20 m south of the gate, beyond the guards' sight and its own.")
    m.squad([(-1.5, -26), (-0.5, -26), (0.5, -26), (1.5, -26)], ["Ranger Assault", "Ranger Assault", "Ranger Support"])
    m.sky(-30, -30)
    m.light_point(-4, 2, "FFD8A0", 9, 1.3)
    m.light_point(7, 2, "FFD8A0", 9, 1.3)
    m.light_point(-11, -2.5, "FFE8C0", 4, 1.0)
    m.light_point(-11, 4.5, "FFE8C0", 4, 1.0)
    m.ent("Light Spot", 0, 6.5, "1 0 0 0 0 1 0 -1 0", [
        '<Light color="FF4030" colorMultiplier="2" radiusMeters="4" angleDegrees="80" limitType="Box" limitX="3"'
        ' limitXNeg="3" limitY="2" limitYNeg="2" isIndoorLight="true" startDisabled="false"/>'], y=2.8)
    m.ent("Sound Wind", 0, -20, NORTH, ["<SoundEmitter/>"])
    m.ent("Dust Motes", 0, 2, NORTH, ["<EnvParticles/>"])
    m.write("data/maps/depot.xml")


def farmstead():
    """Stop the execution on a farm: three buildings across a yard, the
    hostage in the farmhouse's back room."""
    m = MapWriter("@mission_farmstead",
                  "Hollow Farm: a farmhouse, a barn and a shed around a yard, 96 x 80 m of open ground.\n"
                  "     The squad crosses the yard from the south road; a guard walks round the yard. The\n"
                  "     executioner waits in the farmhouse's back room with the hostage; his count is the\n"
                  "     time left. Two men in the barn, one in the shed, one more in the farmhouse.\n"
                  "     Made by tools/maps/make_maps.py.",
                  scenario("StopExecution", 150, 6, 1), 96, 80, GRAPHICS)
    # Farmhouse, north-east: (12, 8) to (26, 18); a hall along the south, two rooms behind.
    m.note("Farmhouse (12, 8) to (26, 18): the front room in the south half, the kitchen north-west and the"
           " back room north-east.")
    m.walls([(None, [(12, 8), (26, 8), (26, 13), (26, 18), (19, 18), (12, 18), (12, 13), (12, 8)]),
             (6, [(19, 13), (26, 13)]),
             (8, [(19, 18)])])
    m.floor(12, 8, 26, 18)
    front = m.door_x(17, 8)          # front door
    m.door_z(26, 10.5)               # east door of the front room
    m.door_x(15.5, 13)               # front room to the kitchen
    m.door_x(22.5, 13)               # front room to the back room
    m.window_x(22, 8)
    m.window_z(26, 15.5)
    m.window_z(12, 15.5)
    m.indoors(12, 8, 26, 18)
    m.note("The hostage and the executioner in the back room; a man keeps watch in the kitchen.")
    hostage = m.human("Hostage", 24, 16.5, WEST)
    m.human("Hostile Executioner", 21, 16, EAST, extra=['<Human><Traits executionCooldownMs="100000"/></Human>'])
    m.human("Grunt Insurgent", 15, 15.5, SOUTH)
    m.ent("Decal Blood", 23.5, 15.5, NORTH, y=0.05)

    # Barn, north-west: (-26, 6) to (-10, 18); big doors on its east side.
    m.note("Barn (-26, 6) to (-10, 18): one open floor; its 4 m doorway faces the yard.")
    m.walls([(None, [(-10, 10), (-10, 6), (-26, 6), (-26, 18), (-10, 18), (-10, 14)])])
    m.floor(-26, 6, -10, 18)
    m.indoors(-26, 6, -10, 18, "room_large")
    for x, z in [(-22, 8), (-21, 8), (-22, 9), (-16, 15), (-15, 15), (-19, 12)]:
        m.ent("Crate", x, z)
    m.human("Hostile Rifleman", -14, 9, EAST)
    m.human("Grunt Insurgent", -21, 15, EAST)

    # Shed, middle of the yard: (-4, -6) to (2, -1).
    m.note("Shed (-4, -6) to (2, -1): a tool store with a door facing west.")
    m.walls([(None, [(-4, -6), (2, -6), (2, -1), (-4, -1), (-4, -6)])])
    m.floor(-4, -6, 2, -1)
    m.door_z(-4, -3.5)
    m.indoors(-4, -6, 2, -1)
    m.human("Grunt Insurgent", -1, -4, WEST)

    m.note("The yard: a guard's round, crates and a fence line for cover on the approach.")
    route = m.waypoints("yard_round", [(-6, 4), (8, 4, 4000), (8, -10), (-8, -10, 3000)])
    m.human("Hostile Rifleman", -6, 4, EAST, [route])
    for x, z in [(-10, -20), (-9, -20), (6, -18), (14, -12), (15, -12), (-18, -8), (4, 10), (-2, 12)]:
        m.ent("Crate", x, z)
    m.note("The squad deploys on the south road.")
    m.squad([(-3, -34), (-2, -34), (-1, -34), (0, -34)],
            ["Ranger Assault", "Ranger Assault", "Ranger Support", "Ranger Assault"])
    m.sky(-46, -38)
    m.light_point(19, 10.5, "FFD090", 7, 1.3)
    m.light_point(15.5, 15.5, "FFE0B0", 5)
    m.light_point(22.5, 15.5, "FFE0B0", 5)
    m.light_point(-18, 12, "FFD8A0", 9, 1.2)
    m.light_point(-1, -3.5, "FFE8C0", 3.5, 1.0, shadow=False)
    m.ent("Sound Wind", 0, -30, NORTH, ["<SoundEmitter/>"])
    m.write("data/maps/farmstead.xml")
    return front, hostage


def office_block():
    """Clear the hostiles from a small office: a lobby along the south side,
    two offices behind it. The bomber waits in the east office and charges
    the first trooper he sees."""
    m = MapWriter("@mission_office_block",
                  "Office Block: a 20 x 12 m office on 48 x 48 m of ground. A lobby runs along the south\n"
                  "     side behind the front door; the west office has two men, one at his desk; the east\n"
                  "     office hides the bomber, who charges the first trooper he sees. A guard walks the lobby.\n"
                  "     Made by tools/maps/make_maps.py.",
                  scenario("ClearHostiles", 90, 4), 48, 48, GRAPHICS)
    m.note("Outer walls (-10, -6) to (10, 6); the lobby's north wall at z = 0, the offices' partition at x = 0.")
    m.walls([(None, [(-10, -6), (10, -6), (10, 0), (10, 6), (0, 6), (-10, 6), (-10, 0), (-10, -6)]),
             (6, [(0, 0), (10, 0)]),
             (8, [(0, 6)])])
    m.floor(-10, -6, 10, 6)
    m.door_x(0, -6)     # front door
    m.door_x(-5, 0)     # lobby to the west office
    m.door_x(5, 0)      # lobby to the east office
    m.window_x(-6, -6)
    m.window_x(6, -6)
    m.window_z(-10, 3)
    m.window_z(10, 3)
    m.indoors(-10, -6, 10, 6)
    m.note("The lobby's guard walks from end to end.")
    route = m.waypoints("lobby_round", [(-7, -3, 2000), (7, -3, 2000)])
    m.human("Hostile Rifleman", -7, -3, EAST, [route])
    m.note("The west office: a man at his desk and one by the window.")
    chair = m.ent("Chair Sit", -7, 4)
    m.human("Grunt Insurgent", -7, 4.5, SOUTH, [chair])
    m.human("Grunt Insurgent", -3, 4, SOUTH)
    m.note("The east office: the bomber, facing its door.")
    m.human("Hostile Bomber", 6, 4, SOUTH)
    m.ent("Crate", 8, 2)
    m.ent("Crate", -2, -4)
    m.note("The squad deploys 14 m south of the front door.")
    m.squad([(-1.5, -20), (-0.5, -20), (0.5, -20), (1.5, -20)], ["Ranger Assault", "Ranger Assault", "Ranger Support"])
    m.sky(-20, -22)
    m.light_point(-4, -3, "FFE8C0", 6, 1.2)
    m.light_point(5, -3, "FFE8C0", 6, 1.2)
    m.light_point(-5, 3, "FFE0B0", 5)
    m.light_point(5, 3, "FFE0B0", 5)
    m.ent("Sound Wind", 0, -16, NORTH, ["<SoundEmitter/>"])
    m.write("data/maps/office_block.xml")


def consulate():
    """Extract the VIP from a consulate: he is held in the north-east room
    with an executioner whose count is the time left to bring him out."""
    m = MapWriter("@mission_consulate",
                  "The Consulate: an 18 x 12 m building in a walled garden, 64 x 56 m of ground. The hall runs\n"
                  "     along the south; the ambassador is held in the north-east room by an executioner, a man\n"
                  "     keeps the north-west office, one the hall's east end, a guard walks the garden. The rescue zone is\n"
                  "     behind the squad's deploy slots. Made by tools/maps/make_maps.py.",
                  scenario("ExtractVIP", 100, 4, 1), 64, 56, GRAPHICS)
    m.note("Outer walls (-9, -5) to (9, 7); the hall's north wall at z = 1, the rooms' partition at x = 0.")
    m.walls([(None, [(-9, -5), (9, -5), (9, 1), (9, 7), (0, 7), (-9, 7), (-9, 1), (-9, -5)]),
             (6, [(0, 1), (9, 1)]),
             (8, [(0, 7)])])
    m.floor(-9, -5, 9, 7)
    m.door_x(0, -5)      # front door
    m.door_z(-9, -2)     # west side door
    m.door_x(-4.5, 1)    # hall to the office
    m.door_x(4.5, 1)     # hall to the ambassador's room
    m.window_x(-5, -5)
    m.window_x(5, -5)
    m.window_z(9, 4)
    m.window_z(-9, 4)
    m.indoors(-9, -5, 9, 7)
    m.note("The garden wall, open to the south road: cover for the approach.")
    m.walls([(None, [(-4, -12), (-16, -12), (-16, 14), (16, 14), (16, -12), (4, -12)])])
    m.note("The ambassador and his executioner; his count is the time left.")
    m.human("VIP Hostage", 6.5, 5.5, WEST)
    m.human("Hostile Executioner", 3, 5, EAST, extra=['<Human><Traits executionCooldownMs="60000"/></Human>'])
    m.human("Grunt Insurgent", -5, 5, SOUTH)
    m.human("Hostile Rifleman", 6, -3, WEST)
    route = m.waypoints("garden_round", [(12, -8), (12, 10, 3000), (-12, 10), (-12, -8, 3000)])
    m.human("Hostile Rifleman", 12, -8, NORTH, [route])
    for x, z in [(-7, -9), (-6, -9), (8, -9), (-13, 4), (13, 2)]:
        m.ent("Crate", x, z)
    m.note("The squad deploys on the road; the rescue zone is behind it.")
    m.squad([(-1.5, -20), (-0.5, -20), (0.5, -20), (1.5, -20)], ["Ranger Assault", "Ranger Assault", "Ranger Support"])
    m.ent("Rescue Zone", -5, -24, NORTH, [m.poly(-1.5, -1.5, 1.5, 1.5)])
    m.sky(-28, -24)
    m.light_point(-4, -2, "FFE8C0", 6, 1.2)
    m.light_point(4, -2, "FFE8C0", 6, 1.2)
    m.light_point(-4.5, 4, "FFE0B0", 5)
    m.light_point(4.5, 4, "FFE0B0", 5)
    m.ent("Sound Wind", 0, -18, NORTH, ["<SoundEmitter/>"])
    m.write("data/maps/consulate.xml")


def villa():
    """Abduction: the target waits in the villa's east room between his two
    bodyguards; a third man keeps the gate. Without them he gives himself up
    to the first trooper he sees."""
    m = MapWriter("@mission_villa",
                  "The Villa: a 16 x 10 m house behind a gate, 56 x 72 m of ground. A hall runs along the\n"
                  "     south; the target sits in the north-east room with a bodyguard at his side and one in the\n"
                  "     hall, a third man keeps the gate. The target is unarmed and must be taken alive.\n"
                  "     Made by tools/maps/make_maps.py.",
                  scenario("Abduction", 80, 4), 56, 72, GRAPHICS)
    m.note("Outer walls (-8, 0) to (8, 10); the hall's north wall at z = 4, the rooms' partition at x = 0.")
    m.walls([(None, [(-8, 0), (8, 0), (8, 4), (8, 10), (0, 10), (-8, 10), (-8, 4), (-8, 0)]),
             (6, [(0, 4), (8, 4)]),
             (8, [(0, 10)])])
    m.floor(-8, 0, 8, 10)
    m.door_x(0, 0)       # front door
    m.door_x(-4, 4)      # hall to the west room
    m.door_x(4, 4)       # hall to the east room
    m.window_x(-5, 0)
    m.window_x(5, 0)
    m.window_z(8, 7)
    m.window_z(-8, 7)
    m.indoors(-8, 0, 8, 10)
    m.note("The garden wall with its gate to the south road.")
    m.walls([(None, [(-3, -10), (-14, -10), (-14, 18), (14, 18), (14, -10), (3, -10)])])
    m.note("The target in his chair, his bodyguard beside him, one man in the hall, one at the gate.")
    chair = m.ent("Chair Sit", 5, 8)
    m.human("Hostile Target", 5, 8.5, SOUTH, [chair])
    m.human("Grunt Insurgent", 3, 7, SOUTH)
    m.human("Grunt Insurgent", -5, 2, EAST)
    m.human("Hostile Rifleman", 0, -8, SOUTH)
    for x, z in [(-6, -14), (-5, -14), (7, -15), (-10, 6), (11, 12)]:
        m.ent("Crate", x, z)
    m.note("The squad deploys on the road, 22 m south of the gate.")
    m.squad([(-1.5, -30), (-0.5, -30), (0.5, -30), (1.5, -30)],
            ["Ranger Assault", "Ranger Assault", "Ranger Support", "Ranger Assault"])
    m.sky(-24, -32)
    m.light_point(-4, 2, "FFE8C0", 6, 1.2)
    m.light_point(4, 2, "FFE8C0", 6, 1.2)
    m.light_point(-4, 7, "FFE0B0", 5)
    m.light_point(4, 7, "FFE0B0", 5)
    m.ent("Sound Wind", 0, -24, NORTH, ["<SoundEmitter/>"])
    m.write("data/maps/villa.xml")


def harbour_road():
    """Protect the VIP: the ambassador walks with the squad from the west end
    of the harbour road to the car at its east end. A long wall hides the
    back lane from the road, where hostiles watch from the warehouse."""
    m = MapWriter("@mission_harbour_road",
                  "Harbour Road: a road 96 m long with a warehouse on its north side; a wall divides it from\n"
                  "     the back lane along its south side, 96 x 40 m of ground. The ambassador starts with the\n"
                  "     squad at the west end and must reach the car at the east end of the lane alive. A guard\n"
                  "     walks the road, two men hold the warehouse. Made by tools/maps/make_maps.py.",
                  scenario("ProtectVIP", 60, 3), 96, 40, GRAPHICS)
    m.note("The warehouse (-10, 4) to (10, 14), its door on the road; one open floor.")
    m.walls([(None, [(-10, 4), (10, 4), (10, 14), (-10, 14), (-10, 4)])])
    m.floor(-10, 4, 10, 14)
    m.door_x(0, 4)
    m.window_x(-6, 4)
    m.window_x(6, 4)
    m.indoors(-10, 4, 10, 14, "room_large")
    m.note("The lane's wall from x = -34 to the east edge: west of it the lane opens onto the road.")
    m.walls([(None, [(-34, -4), (0, -4), (48, -4)])])
    m.note("A guard walks the road; two men keep the warehouse.")
    route = m.waypoints("road_round", [(-12, 1, 3000), (12, 1, 3000)])
    m.human("Hostile Rifleman", -12, 1, EAST, [route])
    m.human("Grunt Insurgent", -4, 8, SOUTH)
    m.human("Grunt Insurgent", 5, 10, SOUTH)
    for x, z in [(-20, 2), (-19, 2), (22, 6), (-4, 12), (6, 12), (14, -14), (-22, -14)]:
        m.ent("Crate", x, z)
    m.note("The squad and the ambassador at the lane's west end; his car at its east end.")
    m.squad([(-42, -7), (-42, -8), (-42, -9), (-42, -10)], ["Ranger Assault", "Ranger Assault", "Ranger Support"])
    m.human("VIP Principal", -40, -8.5, EAST)
    m.ent("Rescue Zone", 42, -8, NORTH, [m.poly(-1.5, -1.5, 1.5, 1.5)])
    m.sky(-46, -18)
    m.light_point(-5, 9, "FFD8A0", 9, 1.2)
    m.light_point(5, 9, "FFD8A0", 9, 1.2)
    m.ent("Sound Wind", 0, -12, NORTH, ["<SoundEmitter/>"])
    m.note("The ambassador's car, parked beside the rescue zone, its front to the east.")
    m.ent("Car", 43, -11, NORTH)
    m.write("data/maps/harbour_road.xml")


if __name__ == "__main__":
    depot()
    farmstead()
    office_block()
    consulate()
    villa()
    harbour_road()
