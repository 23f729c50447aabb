/*
 * Turns a line-based text description of a model into a Model holding bones, helpers, mesh,
 * collision shapes, animation keys and a mask list. Each line is split into tokens and handed to a
 * statement handler, which stores what it reads in one Parser; included texts feed that same
 * Parser, so nodes declared there are visible afterwards. Nodes are known by declaration index
 * while parsing, and Finish renumbers them and fills most of the Model once every line has been
 * read. Statements therefore have an order: a node comes before its uses, the mesh before
 * primitives and shapes, the animation before its keys. The first failure stops the parse and is
 * reported with file and line.
 */
#include "cvmtext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace cvmw {
namespace {

// The top text has depth 0 and an include at depth 8 is refused, so eight levels of nesting work.
// This also ends a file that includes itself.
constexpr int kMaxIncludeDepth = 8;

// The quoted flag keeps names apart from words and numbers: "12" in quotes is a name and is
// refused where a number is expected.
struct Token {
  std::string text;
  bool quoted = false;
};

enum NodeKind { KIND_BONE, KIND_HELPER, KIND_MESH };

// The pos, rot and scale as written are kept beside the matrices because keys and unkeyed frames
// start from them.
struct DNode {
  std::string name;
  NodeKind kind = KIND_BONE;
  int parent = -1;  // index into the node list
  Vector3 pos, rot, scale{1, 1, 1};
  Matrix3x4 local, world;
};

struct KeyFrame {
  int frame = 0;
  Vector3 pos, rot, scale;
};

// Keeps the trailing slash so that a name can be appended directly: "a/b/main.txt" gives "a/b/",
// and a path without a slash gives an empty string.
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads in binary mode, so carriage returns survive and the tokenizer has to skip them. When the
// file can't be opened, out keeps its old content.
bool ReadText(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  out.clear();
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return true;
}

// Holds a reference to the caller's model, which must outlive it. One instance serves one
// description: ParseText collects, then Finish is called once after it has succeeded.
class Parser {
 public:
  explicit Parser(Model& model) : model_(model) {}

  bool ParseText(const std::string& text, const std::string& fileName, int depth);
  bool Finish();
  const std::string& Error() const { return error_; }

 private:
  // Returns false so that callers can write return Fail(...). Only the first message is kept, with
  // the position current at that moment; callers further up may call Fail again without hiding the
  // original cause.
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = where_ + ": " + message;
    return false;
  }
  bool Tokenize(const std::string& line, std::vector<Token>& out);
  bool Statement(const std::vector<Token>& t, const std::string& fileName, int depth);

  // Arguments after the statement word.
  bool Number(const std::vector<Token>& t, size_t& i, float& out);
  bool Integer(const std::vector<Token>& t, size_t& i, int& out);
  bool Vec(const std::vector<Token>& t, size_t& i, Vector3& out);
  bool Name(const std::vector<Token>& t, size_t& i, std::string& out);
  bool NodeRef(const std::vector<Token>& t, size_t& i, int& out);

  bool DeclareNode(const std::vector<Token>& t, NodeKind kind);
  bool Primitive(const std::vector<Token>& t);
  bool ShapeStatement(const std::vector<Token>& t);
  bool KeyStatement(const std::vector<Token>& t);
  bool MaskStatement(const std::vector<Token>& t);
  bool InSubtree(int node, int root) const;

  Model& model_;
  std::string error_;
  std::string where_;
  // In declaration order. NodeRef finds declared names only, so a parent's index is lower than its
  // child's and parent chains can't form a loop.
  std::vector<DNode> nodes_;
  std::map<std::string, int> byName_;
  // Gathers the geometry of all primitives. Its bone entries are declaration indices until Finish
  // replaces them with final numbers.
  MeshBuilder builder_;
  int meshNode_ = -1;
  int texSets_ = 1;
  bool colors_ = false;
  std::vector<Shape> shapes_;
  bool animation_ = false;
  int frames_ = 0;
  float length_ = 0.0f;
  // Keyed by the bone's declaration index; each list is sorted by frame and holds a frame at most
  // once.
  std::map<int, std::vector<KeyFrame>> keys_;
  bool mask_ = false;
  // Pairs of subtree root and in/out flag, kept in written order because a later entry overrides
  // an earlier one.
  std::vector<std::pair<int, bool>> maskOps_;
};

// A # outside quotes ends the line, while one inside a quoted name is part of the name. A bare
// word also ends at a quote, so bone"Hip" gives the two tokens bone and Hip.
bool Parser::Tokenize(const std::string& line, std::vector<Token>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    Token tok;
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return Fail("unterminated name");
      tok.text = line.substr(i + 1, end - i - 1);
      tok.quoted = true;
      i = end + 1;
    } else {
      const size_t end = line.find_first_of(" \t\r#\"", i);
      tok.text = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? line.size() : end;
    }
    out.push_back(tok);
  }
  return true;
}

bool Parser::Number(const std::vector<Token>& t, size_t& i, float& out) {
  if (i >= t.size() || t[i].quoted) return Fail("number expected");
  char* end = nullptr;
  out = std::strtof(t[i].text.c_str(), &end);
  // Unquoted tokens are never empty, so checking for leftover characters is enough: a word that
  // isn't a number leaves end at its first character, and "1.5x" leaves it at the x.
  if (!end || *end) return Fail("not a number: " + t[i].text);
  ++i;
  return true;
}

bool Parser::Integer(const std::vector<Token>& t, size_t& i, int& out) {
  if (i >= t.size() || t[i].quoted) return Fail("integer expected");
  char* end = nullptr;
  const long v = std::strtol(t[i].text.c_str(), &end, 10);
  // The range check also catches input too large for strtol, which then returns the limit of long.
  if (!end || *end || v < -1000000 || v > 1000000) return Fail("not an integer: " + t[i].text);
  out = static_cast<int>(v);
  ++i;
  return true;
}

bool Parser::Vec(const std::vector<Token>& t, size_t& i, Vector3& out) {
  // The && chain reads x, y, z in order and stops at the first bad component, so i moves past
  // three tokens only on success.
  return Number(t, i, out.x) && Number(t, i, out.y) && Number(t, i, out.z);
}

bool Parser::Name(const std::vector<Token>& t, size_t& i, std::string& out) {
  if (i >= t.size() || !t[i].quoted) return Fail("quoted name expected");
  out = t[i++].text;
  return true;
}

bool Parser::NodeRef(const std::vector<Token>& t, size_t& i, int& out) {
  std::string name;
  if (!Name(t, i, name)) return false;
  auto it = byName_.find(name);
  if (it == byName_.end()) return Fail("unknown node \"" + name + "\" (declare it first)");
  out = it->second;
  return true;
}

// Handles bone, helper and mesh alike; names share one namespace across the three kinds. A
// repeated option overwrites the earlier value.
bool Parser::DeclareNode(const std::vector<Token>& t, NodeKind kind) {
  size_t i = 1;
  DNode n;
  n.kind = kind;
  if (!Name(t, i, n.name)) return false;
  if (byName_.count(n.name)) return Fail("node \"" + n.name + "\" declared twice");
  if (kind == KIND_MESH && meshNode_ >= 0) return Fail("one mesh per model");
  while (i < t.size()) {
    const std::string& w = t[i++].text;
    bool ok;
    if (w == "parent")
      ok = NodeRef(t, i, n.parent);
    else if (w == "pos")
      ok = Vec(t, i, n.pos);
    else if (w == "rot")
      ok = Vec(t, i, n.rot);
    else if (w == "scale")
      ok = Vec(t, i, n.scale);
    else
      ok = Fail("unknown option " + w);
    if (!ok) return false;
  }
  // Built after the option loop so that parent, pos, rot and scale may come in any order. The
  // parent's world matrix is already final because the parent was declared earlier.
  n.local = MakeTransform(EulerToQuaternion(n.rot), n.pos, n.scale);
  n.world = n.parent >= 0 ? Multiply(nodes_[n.parent].world, n.local) : n.local;
  // The size before push_back is the index the new node is about to get.
  byName_[n.name] = static_cast<int>(nodes_.size());
  if (kind == KIND_MESH) meshNode_ = static_cast<int>(nodes_.size());
  nodes_.push_back(n);
  return true;
}

// Adds one box, cylinder, sphere or ring to the shared builder. Options are read first and checked
// afterwards, so their order on the line is free.
bool Parser::Primitive(const std::vector<Token>& t) {
  if (meshNode_ < 0) return Fail("a primitive needs a mesh statement before it");
  const std::string& what = t[0].text;
  Style style;
  Vector3 at, rot, half;
  float radius = 0, halfHeight = 0, inner = 0, outer = 0;
  int segments = 16, rings = 8;
  bool haveHalf = false, haveRadius = false, haveHeight = false, haveInner = false, haveOuter = false;
  size_t i = 1;
  while (i < t.size()) {
    const std::string& w = t[i++].text;
    bool ok;
    if (w == "bone") {
      ok = NodeRef(t, i, style.bone);
    } else if (w == "at") {
      ok = Vec(t, i, at);
    } else if (w == "rot") {
      ok = Vec(t, i, rot);
    } else if (w == "half") {
      ok = haveHalf = Vec(t, i, half);
    } else if (w == "radius") {
      ok = haveRadius = Number(t, i, radius);
    } else if (w == "halfheight") {
      ok = haveHeight = Number(t, i, halfHeight);
    } else if (w == "inner") {
      ok = haveInner = Number(t, i, inner);
    } else if (w == "outer") {
      ok = haveOuter = Number(t, i, outer);
    } else if (w == "segments") {
      ok = Integer(t, i, segments);
    } else if (w == "rings") {
      ok = Integer(t, i, rings);
    } else if (w == "color") {
      if (i >= t.size()) return Fail("colour expected");
      const std::string& hex = t[i++].text;
      char* end = nullptr;
      // Example: FF8040C0 has red FF, green 80, blue 40, alpha C0 and is stored as 0xC04080FF. The
      // length check below demands exactly eight characters, which keeps the value within 32 bits.
      const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
      if (hex.size() != 8 || !end || *end) return Fail("colour is RRGGBBAA");
      // RRGGBBAA text, stored with red in the low byte.
      style.color = uint32_t(((v >> 24) & 0xFF) | (((v >> 16) & 0xFF) << 8) | (((v >> 8) & 0xFF) << 16) |
                             ((v & 0xFF) << 24));
      ok = true;
    } else {
      ok = Fail("unknown option " + w);
    }
    if (!ok) return false;
  }
  // Checked for every primitive, even a box that uses neither value, and before any geometry is
  // added.
  if (segments < 3 || segments > 256 || rings < 2 || rings > 128)
    return Fail("segments 3..256, rings 2..128");
  // at and rot are relative to the named bone, if there is one; multiplying by its world matrix
  // brings the frame into model space, where the builder collects all primitives.
  Matrix3x4 frame = MakeTransform(EulerToQuaternion(rot), at, {1, 1, 1});
  if (style.bone >= 0) frame = Multiply(nodes_[style.bone].world, frame);
  if (what == "box") {
    if (!haveHalf) return Fail("box needs half");
    AddBox(builder_, frame, half, style);
  } else if (what == "cylinder") {
    if (!haveRadius || !haveHeight) return Fail("cylinder needs radius and halfheight");
    AddCylinder(builder_, frame, radius, halfHeight, segments, style);
  } else if (what == "sphere") {
    if (!haveRadius) return Fail("sphere needs radius");
    AddSphere(builder_, frame, radius, rings, segments, style);
  } else {
    if (!haveInner || !haveOuter) return Fail("ring needs inner and outer");
    AddRing(builder_, frame, inner, outer, segments, style);
  }
  if (builder_.positions.size() > 65535) return Fail("more than 65535 vertices");
  return true;
}

// Unlike a primitive, a shape takes no bone option, so its transform is used exactly as at and rot
// give it.
bool Parser::ShapeStatement(const std::vector<Token>& t) {
  if (meshNode_ < 0) return Fail("a shape needs a mesh statement before it");
  if (t.size() < 2) return Fail("shape kind expected");
  Shape s;
  const std::string& kind = t[1].text;
  if (kind == "sphere") {
    s.kind = 0;
  } else if (kind == "box") {
    s.kind = 1;
  } else if (kind == "capsule") {
    s.kind = 2;
  } else if (kind == "hull") {
    s.kind = 3;
  } else if (kind == "mesh") {
    s.kind = 4;
  } else {
    // A kind without a word of its own can be given as a non-negative number, which is stored
    // unchanged.
    size_t k = 1;
    int number = 0;
    if (!Integer(t, k, number) || number < 0) return Fail("unknown shape kind " + kind);
    s.kind = static_cast<uint32_t>(number);
  }
  Vector3 at, rot;
  bool prism = false;
  int sides = 8;
  bool haveHalf = false;
  size_t i = 2;
  while (i < t.size()) {
    const std::string& w = t[i++].text;
    bool ok;
    if (w == "at")
      ok = Vec(t, i, at);
    else if (w == "rot")
      ok = Vec(t, i, rot);
    else if (w == "radius")
      ok = Number(t, i, s.radius);
    else if (w == "halfheight")
      ok = Number(t, i, s.halfHeight);
    else if (w == "half")
      ok = haveHalf = Vec(t, i, s.halfExtents);
    else if (w == "prism")
      ok = prism = true;
    else if (w == "sides")
      ok = Integer(t, i, sides);
    else
      ok = Fail("unknown option " + w);
    if (!ok) return false;
  }
  s.transform = ToMatrix4(MakeTransform(EulerToQuaternion(rot), at, {1, 1, 1}));
  // A hull gets its geometry here from other options. prism uses radius, halfheight and sides, and
  // wins when half is given too; sides is range-checked only in this case.
  if (s.kind == 3) {
    if (prism) {
      if (sides < 3 || sides > 64) return Fail("sides 3..64");
      HullFromPrism(s, s.radius, s.halfHeight, sides);
    } else if (haveHalf) {
      HullFromBox(s, s.halfExtents);
    } else {
      return Fail("hull needs half or prism");
    }
  }
  shapes_.push_back(s);
  return true;
}

// Needs the animation statement first, since the frame number is checked against its frame count.
// Valid frames run from 0 to the count minus 1.
bool Parser::KeyStatement(const std::vector<Token>& t) {
  if (!animation_) return Fail("key before animation");
  size_t i = 1;
  int node = -1;
  KeyFrame k;
  if (!NodeRef(t, i, node) || !Integer(t, i, k.frame)) return false;
  if (nodes_[node].kind != KIND_BONE) return Fail("keys are for bones");
  if (k.frame < 0 || k.frame >= frames_) return Fail("frame outside the animation");
  // Values left out come from the bone's declaration, not from the previous key. With a bone at
  // pos 0 1 0, a key that gives only rot still stores pos 0 1 0.
  k.pos = nodes_[node].pos;
  k.rot = nodes_[node].rot;
  k.scale = nodes_[node].scale;
  while (i < t.size()) {
    const std::string& w = t[i++].text;
    bool ok;
    if (w == "pos")
      ok = Vec(t, i, k.pos);
    else if (w == "rot")
      ok = Vec(t, i, k.rot);
    else if (w == "scale")
      ok = Vec(t, i, k.scale);
    else
      ok = Fail("unknown option " + w);
    if (!ok) return false;
  }
  std::vector<KeyFrame>& list = keys_[node];
  // Frames stay sorted; a frame given again replaces the earlier key.
  auto it = std::lower_bound(list.begin(), list.end(), k.frame,
                             [](const KeyFrame& a, int f) { return a.frame < f; });
  if (it != list.end() && it->frame == k.frame)
    *it = k;
  else
    list.insert(it, k);
  return true;
}

// A bare mask statement just switches the node list on; the subtree form does so too and records
// one operation for Finish to apply.
bool Parser::MaskStatement(const std::vector<Token>& t) {
  size_t i = 1;
  mask_ = true;
  if (i >= t.size()) return true;
  if (t[i++].text != "subtree") return Fail("mask subtree \"Node\" in|out");
  int node = -1;
  if (!NodeRef(t, i, node)) return false;
  if (i >= t.size() || (t[i].text != "in" && t[i].text != "out")) return Fail("in or out expected");
  maskOps_.push_back({node, t[i].text == "in"});
  return true;
}

// t must hold at least one token; ParseText skips lines that have none.
bool Parser::Statement(const std::vector<Token>& t, const std::string& fileName, int depth) {
  const std::string& w = t[0].text;
  if (t[0].quoted) return Fail("statement word expected");
  if (w == "include") {
    size_t i = 1;
    std::string name;
    if (!Name(t, i, name)) return false;
    if (depth >= kMaxIncludeDepth) return Fail("includes nested too deep");
    // Names are resolved against the folder of the including text, so nested includes are relative
    // to their own file.
    const std::string path = Folder(fileName) + name;
    std::string text;
    if (!ReadText(path, text)) return Fail("cannot read " + path);
    const std::string saved = where_;
    // The nested call has its own token vector, so t stays valid here while the included lines are
    // parsed.
    const bool ok = ParseText(text, path, depth + 1);
    where_ = saved;
    return ok;
  }
  if (w == "version") {
    size_t i = 1;
    int v = 0;
    if (!Integer(t, i, v)) return false;
    model_.version = static_cast<uint32_t>(v);
    return true;
  }
  if (w == "bone") return DeclareNode(t, KIND_BONE);
  if (w == "helper") return DeclareNode(t, KIND_HELPER);
  if (w == "mesh") return DeclareNode(t, KIND_MESH);
  if (w == "texsets") {
    size_t i = 1;
    if (!Integer(t, i, texSets_)) return false;
    if (texSets_ < 0 || texSets_ > 8) return Fail("texsets 0..8");
    return true;
  }
  // The assignment yields true, so this sets the flag and reports success at once.
  if (w == "colors") return colors_ = true;
  if (w == "box" || w == "cylinder" || w == "sphere" || w == "ring") return Primitive(t);
  if (w == "shape") return ShapeStatement(t);
  if (w == "animation") {
    size_t i = 1;
    bool haveFrames = false, haveLength = false;
    while (i < t.size()) {
      const std::string& o = t[i++].text;
      bool ok;
      if (o == "frames")
        ok = haveFrames = Integer(t, i, frames_);
      else if (o == "length")
        ok = haveLength = Number(t, i, length_);
      else
        ok = Fail("unknown option " + o);
      if (!ok) return false;
    }
    // Writing the test as !(length_ >= 0) also rejects NaN, which length_ < 0 would let through.
    if (!haveFrames || !haveLength || frames_ < 1 || frames_ > 10000 || !(length_ >= 0))
      return Fail("animation frames F length seconds");
    animation_ = true;
    return true;
  }
  if (w == "key") return KeyStatement(t);
  if (w == "mask") return MaskStatement(t);
  return Fail("unknown statement " + w);
}

// Runs once per text and calls itself through the include statement. Stops at the first failing
// line.
bool Parser::ParseText(const std::string& text, const std::string& fileName, int depth) {
  size_t start = 0;
  int lineNo = 0;
  std::vector<Token> tokens;
  // With <= the piece after the last newline is visited too, so a last line without a newline is
  // still read; an empty piece yields no tokens and is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNo;
    where_ = fileName + ":" + std::to_string(lineNo);
    if (!Tokenize(text.substr(start, end - start), tokens)) return false;
    if (!tokens.empty() && !Statement(tokens, fileName, depth)) return false;
    start = end + 1;
  }
  return true;
}

// A node counts as part of its own subtree, so the walk starts at the node itself.
bool Parser::InSubtree(int node, int root) const {
  for (int n = node; n >= 0; n = nodes_[n].parent)
    if (n == root) return true;
  return false;
}

// Converts the collected state into the model. It first fixes the final numbers, then writes
// nodes, mesh, animation and mask list, all of which use those numbers or their order.
bool Parser::Finish() {
  where_ = "end of description";
  // Numbers: bones, then helpers, then the mesh node.
  std::vector<int> number(nodes_.size(), -1);
  // order lists declaration indices by final number, and number is the inverse. Declaring bone A,
  // helper H, bone B, mesh M gives A 0, B 1, H 2, M 3.
  std::vector<int> order;
  for (NodeKind kind : {KIND_BONE, KIND_HELPER, KIND_MESH})
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].kind == kind) {
        number[i] = static_cast<int>(order.size());
        order.push_back(static_cast<int>(i));
      }
  int bones = 0, helpers = 0;
  for (const DNode& n : nodes_) {
    if (n.kind == KIND_BONE) ++bones;
    if (n.kind == KIND_HELPER) ++helpers;
  }
  if (bones > 255 || helpers > 255) return Fail("at most 255 bones and 255 helpers");

  for (int idx : order) {
    const DNode& d = nodes_[idx];
    Node n;
    n.name = d.name;
    n.number = static_cast<uint32_t>(number[idx]);
    // Parents use the same numbering across all kinds. A bone under a helper therefore has a
    // parent number higher than its own, so reading nodes by number doesn't guarantee that parents
    // come first.
    n.parent = d.parent >= 0 ? number[d.parent] : -1;
    n.local = d.local;
    n.bind = d.world;
    if (d.kind == KIND_BONE) model_.bones.push_back(n);
    if (d.kind == KIND_HELPER) model_.helpers.push_back(n);
    if (d.kind == KIND_MESH) model_.mesh.node = n;
  }

  model_.hasMesh = meshNode_ >= 0;
  if (model_.hasMesh) {
    // Must happen before BuildMesh, which would otherwise receive declaration indices. Negative
    // entries, meaning no bone, stay as they are.
    for (int& b : builder_.bones)
      if (b >= 0) b = number[b];
    BuildMesh(builder_, texSets_, colors_, model_.mesh);
    model_.mesh.shapes = shapes_;
  }

  model_.hasAnimation = animation_;
  if (animation_) {
    Animation& a = model_.animation;
    a.nodeCount = static_cast<uint32_t>(bones);
    a.startTime = 0.0f;
    a.endTime = length_;
    a.frameCount = static_cast<uint32_t>(frames_);
    // Writes one key per frame for each bone, bone after bone, so the key of bone b at frame f
    // sits at b * frames + f: with 10 frames, bone 2 at frame 3 is key 23.
    for (int idx : order) {
      const DNode& d = nodes_[idx];
      if (d.kind != KIND_BONE) continue;
      a.nodeNames.push_back(d.name);
      const std::vector<KeyFrame>* list = keys_.count(idx) ? &keys_[idx] : nullptr;
      for (int f = 0; f < frames_; ++f) {
        Vector3 pos = d.pos, rot = d.rot, scale = d.scale;
        if (list && !list->empty()) {
          const KeyFrame* before = nullptr;
          const KeyFrame* after = nullptr;
          // Finds the last key at or before f and the first at or after it. This relies on the
          // list being sorted.
          for (const KeyFrame& k : *list) {
            if (k.frame <= f) before = &k;
            if (k.frame >= f && !after) after = &k;
          }
          // Outside the keyed range the nearest key is held. With keys at 2 and 6, frames 0 and 1
          // use key 2, and frames after 6 use key 6.
          if (!before) before = after;
          if (!after) after = before;
          // On a key frame, or when holding an end key, both pointers are the same key and the
          // zero avoids dividing by zero. Between keys at 2 and 6, frame 3 gives 1 / 4 = 0.25.
          const float w = after->frame == before->frame
                              ? 0.0f
                              : float(f - before->frame) / float(after->frame - before->frame);
          pos = before->pos + (after->pos - before->pos) * w;
          // Rotations are blended as written angles and only then turned into a quaternion, so the
          // motion follows the written numbers component by component.
          rot = before->rot + (after->rot - before->rot) * w;
          scale = before->scale + (after->scale - before->scale) * w;
        }
        Key key;
        key.rotation = EulerToQuaternion(rot);
        key.position = pos;
        key.scale = scale;
        a.keys.push_back(key);
      }
    }
  }

  model_.hasNodeList = mask_;
  if (mask_) {
    // Lists bones and helpers by final number and leaves out the mesh node. Operations run in
    // written order and the last match wins: taking a subtree out and then a child back in leaves
    // that child's subtree in. Unmatched nodes keep the MaskNode default.
    for (int idx : order) {
      if (nodes_[idx].kind == KIND_MESH) continue;
      MaskNode m;
      m.name = nodes_[idx].name;
      for (const auto& op : maskOps_)
        if (InSubtree(idx, op.first)) m.inMask = op.second ? 1 : 0;
      model_.nodeList.push_back(m);
    }
  }
  return true;
}

}  // namespace

// Resets out first, so nothing from an earlier model remains. On failure out may be partly filled,
// and error holds the first message; on success error isn't touched.
bool ParseDescription(const std::string& text, const std::string& fileName, Model& out, std::string& error) {
  out = Model();
  Parser parser(out);
  if (!parser.ParseText(text, fileName, 0) || !parser.Finish()) {
    error = parser.Error();
    return false;
  }
  return true;
}

// The path is passed on as the file name, so it appears in messages and its folder is the base for
// includes. If the file can't be opened, out is left unchanged.
bool ParseDescriptionFile(const std::string& path, Model& out, std::string& error) {
  std::string text;
  if (!ReadText(path, text)) {
    error = path + ": cannot read";
    return false;
  }
  return ParseDescription(text, path, out, error);
}

}  // namespace cvmw
