#pragma once
// Texture descriptions: a short line-based text that textool paints and
// writes as the game's texture files. '#' starts a comment; colours are
// RRGGBBAA in hex; positions and sizes are pixels from the top-left corner
// of the image as one looks at it.
//
//   texture "data/textures/x.dds" size W H format F [mips] [atlas "data/textures/x.xml"]
//                                   starts a texture; with atlas, a sprite atlas
//                                   whose list (the texture manager's sprite XML)
//                                   is written beside the image
//     F: dxt1 dxt3 dxt5 bgra bgr l8 rgba (DDS), tga24 tga32 tga32rle (TGA), png (RGB),
//        vec2f32 (red and green as unit vectors: two little-endian floats a pixel)
//   fill C                          every pixel
//   gradient C1 C2 [horizontal]     top to bottom (left to right)
//   noise AMOUNT seed S             grey noise of +-AMOUNT/2 on the colour
//   directions seed S               red and green: a random direction per pixel
//   bricks W H LINE C               mortar lines, every other row shifted by W/2
//   grid W H LINE C                 tile joints
//   planks H LINE C                 horizontal boards
//   checker SIZE C                  every other square
//   rect X0 Y0 X1 Y1 C              the pixels from (X0, Y0) up to (X1, Y1)
//   disc X Y R C [soft]             a filled circle; soft fades it to its edge
//   ring X Y R WIDTH C
//   stripes N C [diagonal]          N vertical (or diagonal) stripes
//   line X0 Y0 X1 Y1 WIDTH C        a stroke between two pixels' centres
//   tri X0 Y0 X1 Y1 X2 Y2 C         a filled triangle (corners at pixel corners)
//   text X Y SCALE C LETTERS        A-Z 0-9 + - ! ? in a 3 x 5 font, each dot SCALE pixels
//   draw NAME                       paints the named icon here
//   sprite NAME X Y W H [pivot PX PY]
//                                   in an atlas: the statements after it, up to
//                                   the next sprite or end, paint only this
//                                   rectangle with positions from its top-left
//                                   corner (fill fills the sprite); the list
//                                   names it NAME (pivot 0.5 0.5 unless given).
//                                   Compressed atlases keep sprites on 4-pixel
//                                   blocks, so that no block mixes two sprites
//   end                             ends the texture
//
// Outside textures, "icon NAME" ... "endicon" names a list of the painting
// statements above, so one pictogram serves several textures.
//
// Everything but fill paints over what is there (alpha blending).
#include <string>
#include <vector>

#include "texwriter.h"

namespace texw {

struct TextureDescription {
  std::string path;            // "data/textures/..."
  std::vector<uint8_t> bytes;  // the file
};

// False with "file:line: message" in error.
bool ParseTextures(const std::string& text, const std::string& fileName, std::vector<TextureDescription>& out,
                   std::string& error);
bool ParseTextureFile(const std::string& path, std::vector<TextureDescription>& out, std::string& error);

}  // namespace texw
