#pragma once
// Model descriptions: a short line-based text that cvmtool turns into a
// ".cvm" file. One statement per line, '#' starts a comment, names are in
// double quotes, angles are Euler degrees (R = Rx Ry Rz), lengths metres.
//
//   include "skeleton.inc"                   another description, relative to this file
//   bone "Name" [parent "P"] [pos x y z] [rot a b c] [scale x y z]
//   helper "Name" [parent "P"] [pos ...] [rot ...] [scale ...]
//   mesh "Name" [parent "P"] [pos ...] [rot ...]
//   texsets N                                texture-coordinate sets (default 1)
//   colors                                   write vertex colours
//   box [bone "B"] [at x y z] [rot a b c] half x y z [color RRGGBBAA]
//   cylinder [bone "B"] [at] [rot] radius r halfheight h [segments n] [color]
//   sphere [bone "B"] [at] [rot] radius r [rings n] [segments n] [color]
//   ring [bone "B"] [at] [rot] inner r outer r [segments n] [color]
//   shape sphere|box|capsule|hull|mesh|<kind number> [at] [rot] [radius r]
//         [halfheight h] [half x y z] [prism sides n]   (hull: half = box, prism = n-sided)
//   animation frames F length seconds        keys for every bone
//   key "Node" frame [pos x y z] [rot a b c] [scale x y z]
//   mask subtree "Node" in|out               node list over bones then helpers
//
// Nodes are numbered bones first, then helpers, then the mesh node. A
// primitive given a bone is placed in that bone's bind frame and skinned to
// it. A bone's keys interpolate linearly (angles too) between the frames
// given; a value a key leaves out is the node's own pose.
#include <string>

#include "cvmwriter.h"

namespace cvmw {

// False with "file:line: message" in error.
bool ParseDescription(const std::string& text, const std::string& fileName, Model& out, std::string& error);
bool ParseDescriptionFile(const std::string& path, Model& out, std::string& error);

}  // namespace cvmw
