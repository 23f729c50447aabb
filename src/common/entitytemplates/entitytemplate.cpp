/*
 * Turns the XML description of an entity template into the object that entities refer to, and
 * writes the saved part of it back. Entity_Template::LoadXML drives the reading: name, tags and
 * fog first, then physics and breakage, then the 2D and 3D render descriptions, whose starting
 * values depend on the physics already read. Saving compares with a freshly constructed object and
 * mostly writes what differs, so the constructor defaults are part of the format. Templates share
 * a running index, one list of tags and a pair of flip-book hooks, which must be set before
 * animated sprites are loaded.
 */
#include "common/entitytemplates/entitytemplate.h"

#include "common/entitytemplates/templatexml.h"
#include "common/entitytype/entitytype.h"
#include "common/objectlibrary/objectlibrary.h"
#include "core/log.h"
#include "core/os.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <utility>

using tinyxml2::XMLElement;
using namespace TemplateXML;

// Templates hold positions in this list, not copies of the tags, so entries must not be removed or
// reordered while a template exists.
Array<sEntityTag> g_EntityTags;

namespace {
// Every construction takes the next number and none is given back, so indices are unique but can
// have gaps.
int32_t s_NextTemplateIndex = 0;

// While the hooks are null, Create yields no animation and Delete does nothing, so templates still
// load without a renderer behind them.
TemplateFlipBook::CreateFn s_FlipBookCreate = nullptr;
TemplateFlipBook::DeleteFn s_FlipBookDelete = nullptr;

struct sFlagName {
  uint32_t bit;
  const char* name;
};
// Loading and saving both walk this table, so a flag added here is read and written without
// further code.
constexpr sFlagName kPhysicsFlagNames[] = {
    {PHYSICS_SOLID, "solid"},
    {PHYSICS_BLOCKS_MOVEMENT, "blocksMovement"},
    {PHYSICS_BLOCKS_VISION, "blocksVision"},
    {PHYSICS_USABLE_COVER, "usableCover"},
};

// The position of a name is cast straight to eFogOfWarVisibility, so the order must follow that
// enum, and the search loop in LoadXML counts to 6.
constexpr const char* kFogNames[] = {"normal", "hidden", "hiddenState", "hiddenInitially", "hiddenForever", "full"};
// Indexed by the windAnimated value in both directions: loading "auto" stores 2, and saving 2
// writes "auto".
constexpr const char* kWindNames[] = {"off", "on", "auto"};

// Types whose models cover the field-of-view preview by default.
bool CoversFOVPreview(const EntityType* type) {
  if (!type || !type->name) return false;
  static constexpr const char* kNames[] = {"Dave", "Window", "Projectile", "Human", "Drapes"};
  for (const char* n : kNames)
    if (strcmp(type->name, n) == 0) return true;
  return false;
}

// Counts direct children only. Callers size an array with it before filling it in a second walk.
int CountChildren(const XMLElement* e, const char* name) {
  int n = 0;
  for (const XMLElement* c = e->FirstChildElement(name); c; c = c->NextSiblingElement(name)) ++n;
  return n;
}
}  // namespace

// ---------------------------------------------------------------------------
// Flip-book hooks

namespace TemplateFlipBook {
// Both hooks belong together, because an animation made by one create function is later freed by
// whichever destroy function is set at that time.
void SetHooks(CreateFn create, DeleteFn destroy) {
  s_FlipBookCreate = create;
  s_FlipBookDelete = destroy;
}
TextureAnimation* Create(const XMLElement* element) {
  return element && s_FlipBookCreate ? s_FlipBookCreate(element) : nullptr;
}
void Delete(TextureAnimation* animation) {
  if (animation && s_FlipBookDelete) s_FlipBookDelete(animation);
}
}  // namespace TemplateFlipBook

// ---------------------------------------------------------------------------
// sRenderObject3D

void sRenderObject3D::LoadXML(const XMLElement* e) {
  // Values the caller sets beforehand act as defaults: Entity_Template::LoadXML presets
  // coverFOVPreview and disableDecals, and the attributes read here can override them.
  if (!e) return;
  Utils::CopyString(model, sizeof(model), e->Attribute("model"));
  Utils::CopyString(diffuseTex, sizeof(diffuseTex), e->Attribute("diffuseTex"));
  Utils::CopyString(attachSlot, sizeof(attachSlot), e->Attribute("attachSlot"));
  diffuseColor = Utils::ParseHexColor(e->Attribute("diffuseColor"));
  blendMode = LayerBlend_FromName(e->Attribute("blendMode"));

  // Saved descriptions carry the alpha-test flag as "alphaTestThreshold".
  if (!ReadBool(e, "alphaTest", alphaTest) && !e->Attribute("alphaTest")) ReadBool(e, "alphaTestThreshold", alphaTest);
  ReadBool(e, "skipSSAO", skipSSAO);
  ReadBool(e, "skipGOSSAO", skipGOSSAO);
  ReadBool(e, "skipCastShadows", skipCastShadows);
  ReadBool(e, "coverFOVPreview", coverFOVPreview);
  ReadBool(e, "disableLighting", disableLighting);
  ReadBool(e, "disableDecals", disableDecals);
  ReadBool(e, "reflections", reflections);
  ReadBool(e, "emissive", emissive);
  HoldFloat(e, "gossaoCastHeight", gossaoCastHeight, 0.0f, 100.0f);
  // A mip level the texture's range is cut to (1000: not cut).
  HoldInt(e, "maxMipLevel", maxMipLevel, 0, 1000);

  // Accepts a number or a name. A number outside WIND_OFF..WIND_AUTO becomes off, and an unknown
  // word leaves the off set here.
  windAnimated = WIND_OFF;
  if (const char* wind = e->Attribute("windAnimated")) {
    int32_t v = 0;
    if (ParseInt(wind, v)) {
      windAnimated = (v >= WIND_OFF && v <= WIND_AUTO) ? v : WIND_OFF;
    } else {
      for (int i = 0; i < 3; ++i)
        if (strcmp(wind, kWindNames[i]) == 0) windAnimated = i;
    }
  }

  // The element's presence alone turns specular on, even without attributes; Water below works the
  // same way.
  if (const XMLElement* spec = e->FirstChildElement("Specular")) {
    specular = true;
    Utils::CopyString(mask, sizeof(mask), spec->Attribute("mask"));
    HoldFloat(spec, "shininess", shininess, 0.0f, 1000.0f);
    HoldFloat(spec, "intensity", intensity, 0.0f, 100.0f);
  }
  if (e->FirstChildElement("Water")) water = true;
  Utils::CopyString(detailTex, sizeof(detailTex), e->Attribute("detailTex"));
}

void sRenderObject3D::SaveXML(XMLElement* e) const {
  // The yardstick for what needs writing: a field equal to its constructor default is left out, so
  // changing a default changes what existing saved descriptions mean.
  const sRenderObject3D def;
  WriteText(e, "model", model);
  WriteText(e, "diffuseTex", diffuseTex);
  if (diffuseColor != def.diffuseColor) {
    // Red sits in the low byte in memory but comes first in the text, so the two ends are swapped:
    // 0x0000FF gives r = 255 and is written as "FF0000". The top byte is not written.
    const uint32_t r = diffuseColor & 0xFF, g = (diffuseColor >> 8) & 0xFF, b = (diffuseColor >> 16) & 0xFF;
    char buf[16];
    snprintf(buf, sizeof(buf), "%X", r << 16 | g << 8 | b);
    e->SetAttribute("diffuseColor", buf);
  }
  if (blendMode != def.blendMode) WriteText(e, "blendMode", LayerBlend_GetName(blendMode).text);
  if (alphaTest != def.alphaTest) WriteBool(e, "alphaTestThreshold", alphaTest);
  if (gossaoCastHeight != def.gossaoCastHeight) WriteFloat(e, "gossaoCastHeight", gossaoCastHeight);
  if (maxMipLevel != def.maxMipLevel) WriteInt(e, "maxMipLevel", maxMipLevel);
  if (skipSSAO != def.skipSSAO) WriteBool(e, "skipSSAO", skipSSAO);
  if (skipGOSSAO != def.skipGOSSAO) WriteBool(e, "skipGOSSAO", skipGOSSAO);
  if (skipCastShadows != def.skipCastShadows) WriteBool(e, "skipCastShadows", skipCastShadows);
  if (disableLighting != def.disableLighting) WriteBool(e, "disableLighting", disableLighting);
  if (disableDecals != def.disableDecals) WriteBool(e, "disableDecals", disableDecals);
  if (reflections != def.reflections) WriteBool(e, "reflections", reflections);
  if (emissive != def.emissive) WriteBool(e, "emissive", emissive);
  // The range test also keeps the index inside kWindNames.
  if (windAnimated != def.windAnimated && windAnimated >= WIND_OFF && windAnimated <= WIND_AUTO)
    WriteText(e, "windAnimated", kWindNames[windAnimated]);
  if (specular) {
    // Written even when both numbers are at their defaults, because the loader takes the element
    // itself as the switch.
    XMLElement* spec = e->InsertNewChildElement("Specular");
    if (mask[0]) WriteText(spec, "mask", mask);
    WriteFloat(spec, "shininess", shininess);
    WriteFloat(spec, "intensity", intensity);
  }
  if (water) e->InsertNewChildElement("Water");
}

// ---------------------------------------------------------------------------
// sRenderObject2D

sRenderObject2D::~sRenderObject2D() { TemplateFlipBook::Delete(textureAnimation); }

void sRenderObject2D::LoadXML(const XMLElement* e) {
  if (!e) return;
  name.Set(e->Attribute("name"), true);
  if (const char* tex = e->Attribute("texture")) Utils::CopyString(texture, sizeof(texture), tex);
  // The old animation goes first, so loading into the same object again does not leak it. Without
  // a TextureAnimation child the pointer ends up null.
  TemplateFlipBook::Delete(textureAnimation);
  textureAnimation = TemplateFlipBook::Create(e->FirstChildElement("TextureAnimation"));
  // Sizes become whole pixels of GUI items and vertex positions: beyond a
  // million they are mistakes that no integer or picture holds.
  constexpr float kMaxSpriteExtent = 1e6f;
  for (auto [attribute, field] : {std::pair<const char*, float*>{"sizeX", &sizeX},
                                  {"sizeY", &sizeY},
                                  {"scaleX", &scaleX},
                                  {"scaleY", &scaleY},
                                  {"texRepeatX", &texRepeatX},
                                  {"texRepeatY", &texRepeatY}})
    ReadFloat(e, attribute, *field, -kMaxSpriteExtent, kMaxSpriteExtent);
  color = Utils::ParseHexColor(e->Attribute("color"));
  if (const char* blend = e->Attribute("blendMode")) blendMode = LayerBlend_FromName(blend);

  // "billboard" is shorthand for both axis bits; the two names after it set one axis each.
  static constexpr sFlagName kSpriteFlags[] = {
      {FLAG_FLIP_X, "flipX"},
      {FLAG_FLIP_Y, "flipY"},
      {FLAG_BILLBOARD_X | FLAG_BILLBOARD_Y, "billboard"},
      {FLAG_BILLBOARD_X, "billboardX"},
      {FLAG_BILLBOARD_Y, "billboardY"},
      {FLAG_HIDE_IN_GAME, "hideInGame"},
      {FLAG_DISABLE_DEPTH_TEST, "disableDepthTest"},
  };
  // Bits are only added here. With billboard="true" and billboardY="false" both axis bits stay
  // set, since a false value clears nothing.
  for (const sFlagName& f : kSpriteFlags) {
    bool on = false;
    if (ReadBool(e, f.name, on) && on) flags |= f.bit;
  }
}

// ---------------------------------------------------------------------------
// Entity_Template

Entity_Template::Entity_Template() : index(s_NextTemplateIndex++) {}

// The template owns its sprite description and tooltip. The tooltip is released with delete[], so
// it must come from an array allocation.
Entity_Template::~Entity_Template() {
  delete renderObject2D;
  delete[] tooltip;
}

EntityType* Entity_Template::GetEntityType() const { return s_EntityType; }

// The caller receives ownership of the new template, which has already taken its index.
Entity_Template* Entity_Template::Create() { return new Entity_Template; }

// The index the next constructed template will get, without taking it.
int32_t Entity_Template::PeekNextIndex() { return s_NextTemplateIndex; }

// The order of the sections matters: PhysicalParams has to be read before the 3D models, which
// take defaults from it, and the dynamic flag is worked out last from breakage, physics and wind.
void Entity_Template::LoadXML(const XMLElement* e) {
  if (!e) return;
  name.Set(e->Attribute("name"), true);
  if (const char* tip = e->Attribute("tooltip")) {
    delete[] tooltip;
    tooltip = Utils::StrDup(tip);
  }
  HoldFloat(e, "initialHeight", initialHeight, -kMaxHeight, kMaxHeight);
  ReadBool(e, "editorAutoHeight", editorAutoHeight);
  ReadBool(e, "hideInEditor", hideInEditor);
  ReadBool(e, "hideInGame", hideInGame);
  if (const char* tagList = e->Attribute("editorTags")) {
    // Every piece between commas is a tag as it stands, empty ones included.
    const char* start = tagList;
    // "roof,,wall" gives pieces of length 4, 0 and 4. The last piece has no comma after it, so it
    // is added before the loop ends; an empty attribute therefore still adds one empty tag.
    for (;;) {
      const char* comma = strchr(start, ',');
      const int32_t len = comma ? static_cast<int32_t>(comma - start) : static_cast<int32_t>(strlen(start));
      AddEntityTag(start, len);
      if (!comma) break;
      start = comma + 1;
    }
  }
  // Set first so that a missing or unknown name, the latter also logged, ends as normal.
  fogOfWarVisibility = FOW_NORMAL;
  if (const char* fog = e->Attribute("fogOfWarVisibility")) {
    bool found = false;
    for (int i = 0; i < 6; ++i) {
      if (strcmp(fog, kFogNames[i]) == 0) {
        fogOfWarVisibility = static_cast<eFogOfWarVisibility>(i);
        found = true;
      }
    }
    if (!found) {
      CONTENT_ERROR("[Error] Unknown fog type: %s\n", fog);
    }
  }
  // A fixed height wins over automatic height, even if the element asks for both.
  if (initialHeight != 0.0f) editorAutoHeight = false;

  if (const XMLElement* phys = e->FirstChildElement("PhysicalParams")) {
    ReadInt(phys, "health", health, 1, kMaxHealth);
    ReadBool(phys, "physicsEnabled", physicsEnabled);
    // The body's mass is its shape's volume times this.
    HoldFloat(phys, "density", density, 0.0f, 100000.0f);
    // Unlike the sprite flags, these can be switched off: a false value clears a bit that is set
    // by default, and a flag that is not read keeps its default.
    for (const sFlagName& f : kPhysicsFlagNames) {
      bool on = false;
      if (ReadBool(phys, f.name, on)) physicsFlags = on ? (physicsFlags | f.bit) : (physicsFlags & ~f.bit);
    }
    // Only ever turns networking on, so a value already set survives a template without physics.
    networked |= physicsEnabled;
  }

  if (const XMLElement* brk = e->FirstChildElement("Breakable")) LoadBreakable(brk);

  if (const XMLElement* ro2 = e->FirstChildElement("RenderObject2D")) {
    delete renderObject2D;
    renderObject2D = new sRenderObject2D;
    renderObject2D->LoadXML(ro2);
  }

  const int32_t count3D = CountChildren(e, "RenderObject3D");
  if (count3D > 0) {
    renderObjects3D.Resize(count3D);
    // Computed once for all models. It needs the movement flag from PhysicalParams, so this cannot
    // move above that section.
    const bool cover = CoversFOVPreview(GetEntityType()) || (physicsFlags & PHYSICS_BLOCKS_MOVEMENT) != 0;
    int32_t i = 0;
    for (const XMLElement* ro = e->FirstChildElement("RenderObject3D"); ro && i < renderObjects3D.Count();
         ro = ro->NextSiblingElement("RenderObject3D"), ++i) {
      sRenderObject3D& desc = renderObjects3D[i];
      // Both presets must come before desc.LoadXML; set afterwards, they would overwrite what the
      // element says.
      desc.coverFOVPreview = cover;
      desc.disableDecals = physicsEnabled;
      desc.LoadXML(ro);
    }
  }

  if (const XMLElement* anim = e->FirstChildElement("AnimationSet")) animationSet.Set(anim->Attribute("name"), true);
  if (e->FirstChildElement("PolyShape")) hasPolyShape = true;

  // Elements beyond kMaxCanUseEquipment are ignored, which keeps the writes inside the fixed
  // array.
  for (const XMLElement* cue = e->FirstChildElement("CanUseEquipment");
       cue && canUseEquipmentCount < kMaxCanUseEquipment; cue = cue->NextSiblingElement("CanUseEquipment")) {
    sCanUseEquipment& entry = canUseEquipment[canUseEquipmentCount++];
    entry.name.Set(cue->Attribute("name"), true);
    // An entry without a readable "allow" counts as 0.
    entry.allow = 0;
    ReadInt(cue, "allow", entry.allow);
  }

  // Things that move or change shape (debris, breakables, swaying models)
  // cannot share the static entities' cached shadows and occlusion.
  dynamic = breakable.breakable || physicsEnabled;
  // One model with any wind setting other than off, "auto" included, makes the whole template
  // dynamic.
  for (const sRenderObject3D& desc : renderObjects3D)
    if (desc.windAnimated != sRenderObject3D::WIND_OFF) dynamic = true;

  // Only a warning: both settings stay in force.
  if (physicsEnabled && (physicsFlags & PHYSICS_BLOCKS_MOVEMENT))
    g_Logger.Printf("[Warning] Entity %s has both movement block and physics enabled, could impact gameplay!\n",
                    NameText(name));
}

// The element's presence alone makes the entity breakable.
void Entity_Template::LoadBreakable(const XMLElement* e) {
  breakable.breakable = true;
  // The numbers match sDamageInfo::KIND_BULLET (0) and KIND_GRENADE (1). Any other word leaves the
  // default in place.
  if (const char* kind = e->Attribute("breakOnDamage")) {
    if (strcmp(kind, "bullet") == 0) breakable.breakOnDamage = 0;
    else if (strcmp(kind, "grenade") == 0) breakable.breakOnDamage = 1;
  }
  breakable.templateName.Set(e->Attribute("template"), true);
  // A replacement template says it all: the rest of the element is not read.
  if (breakable.templateName.hash == 0) {
    ReadBool(e, "deleteOnDeath", breakable.deleteOnDeath);
    breakable.sfx.Set(e->Attribute("sfx"), true);
    if (const char* mode = e->Attribute("breakMode"))
      if (strcmp(mode, "fitVolume") == 0) breakable.fitVolume = true;
    // Counted first so the array is allocated at its exact size; with no Piece children the
    // pointer is null and the count 0. The previous array is freed before it is replaced.
    const int32_t pieces = CountChildren(e, "Piece");
    delete[] breakable.pieces;
    breakable.pieces = pieces > 0 ? new sHashedString[pieces] : nullptr;
    breakable.pieceCount = pieces;
    int32_t i = 0;
    for (const XMLElement* p = e->FirstChildElement("Piece"); p && i < pieces; p = p->NextSiblingElement("Piece"), ++i)
      breakable.pieces[i].Set(p->Attribute("entityName"), true);
  }
  networked |= breakable.deleteOnDeath;
}

// Writes the type as "BasicEntity" whatever the template's class, and covers only part of what
// LoadXML reads.
void Entity_Template::SaveXML(XMLElement* e) const {
  if (!e) return;
  // This comparison object is a real template and takes an index too, so PeekNextIndex moves on by
  // one with each save.
  const Entity_Template def;
  WriteText(e, "name", NameText(name));
  WriteText(e, "type", "BasicEntity");
  if (editorAutoHeight != def.editorAutoHeight) WriteBool(e, "editorAutoHeight", editorAutoHeight);

  // Inserted even when nothing differs and it stays empty.
  XMLElement* phys = e->InsertNewChildElement("PhysicalParams");
  if (health != def.health) WriteInt(phys, "health", health);
  if (physicsEnabled) WriteBool(phys, "physicsEnabled", true);
  if (density != def.density) WriteFloat(phys, "density", density);
  // The XOR leaves the bits that differ from the defaults. A flag that is set by default but
  // cleared here is written as false, which LoadXML turns back into a cleared bit.
  for (const sFlagName& f : kPhysicsFlagNames)
    if ((physicsFlags ^ def.physicsFlags) & f.bit) WriteBool(phys, f.name, (physicsFlags & f.bit) != 0);

  for (const sRenderObject3D& desc : renderObjects3D) desc.SaveXML(e->InsertNewChildElement("RenderObject3D"));
}

// A negative length means the whole string. For "roof,wall" with length 4 the tag is "roof"; for
// "roof" with length 50 the length drops to 4.
void Entity_Template::AddEntityTag(const char* text, int32_t length) {
  if (!text) text = "";
  // Never read past the text, whatever length the caller gives.
  length = static_cast<int32_t>(length < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(length)));
  if (length > kMaxTagLength) {
    CONTENT_ERROR("[Warning] %s() tag '%.*s' exceeds maximum length %d - truncating\n",
                  "Entity_Template::AddEntityTag", length, text, kMaxTagLength);
    length = kMaxTagLength;
  }
  sEntityTag tag;
  // Needs room for kMaxTagLength characters plus the terminator. The hash is taken after
  // truncation, so long tags that agree in their first kMaxTagLength characters become the same
  // tag.
  memcpy(tag.text, text, static_cast<size_t>(length));
  tag.text[length] = 0;
  // Empty tags get hash 0 and so share one entry in the list.
  tag.hash = length > 0 ? Utils::HashString(tag.text) : 0;

  int32_t found = -1;
  for (int32_t i = 0; i < g_EntityTags.Count(); ++i) {
    // Only hashes are compared, never the text, so tags with equal hashes count as one.
    if (g_EntityTags[i].hash == tag.hash) {
      found = i;
      break;
    }
  }
  if (found < 0) found = g_EntityTags.Add(tag);
  // The shared list holds a tag once, but a template that names it twice stores its position
  // twice.
  tags.Add(found);
}
