#pragma once
// Entity templates: the in-memory form of one entity definition, shared by
// every entity made from it on client and server. Entity_Template is the
// base of all template classes and the template of "BasicEntity"; this file
// also holds the render descriptions that templates and equipment carry.
#include "core/layerblend.h"
#include "core/utils.h"
#include "core/array.h"

#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}
struct EntityType;
class TextureAnimation;

// Physics flags of templates, collision slots and query masks.
enum ePhysicsFlags : uint32_t {
  PHYSICS_ANY = 0x1,  // set in every template; no attribute name
  PHYSICS_SOLID = 0x2,
  PHYSICS_BLOCKS_MOVEMENT = 0x4,
  PHYSICS_BLOCKS_VISION = 0x8,
  PHYSICS_USABLE_COVER = 0x10,
};
constexpr uint32_t kDefaultPhysicsFlags = PHYSICS_ANY | PHYSICS_SOLID;

enum eFogOfWarVisibility : int32_t {
  FOW_NORMAL = 0,
  FOW_HIDDEN = 1,
  FOW_HIDDEN_STATE = 2,
  FOW_HIDDEN_INITIALLY = 3,
  FOW_HIDDEN_FOREVER = 4,
  FOW_FULL = 5,
};

// The graphics core owns the flip-book; the world model makes and frees it
// through these hooks, which the client installs. Without hooks no flip-book
// is made (server, tools).
namespace TemplateFlipBook {
using CreateFn = TextureAnimation* (*)(const tinyxml2::XMLElement* element);
using DeleteFn = void (*)(TextureAnimation* animation);
void SetHooks(CreateFn create, DeleteFn destroy);
// Null for a null element or without hooks.
TextureAnimation* Create(const tinyxml2::XMLElement* element);
void Delete(TextureAnimation* animation);
}  // namespace TemplateFlipBook

// One model description ("RenderObject3D").
struct sRenderObject3D {
  enum eWindAnimated : int32_t { WIND_OFF = 0, WIND_ON = 1, WIND_AUTO = 2 };

  char model[128] = {};
  char attachSlot[48] = {};
  eLayerBlend blendMode = static_cast<eLayerBlend>(0);
  bool skipSSAO = false;
  bool skipGOSSAO = false;
  bool skipCastShadows = false;
  bool coverFOVPreview = false;
  bool disableLighting = false;
  bool disableDecals = false;
  bool alphaTest = false;
  float gossaoCastHeight = 0.0f;
  int32_t maxMipLevel = 1000;
  char diffuseTex[128] = {};
  uint32_t diffuseColor = 0xFFFFFFFFu;  // packed RGBA, red in the low byte
  bool specular = false;
  char mask[128] = {};
  float shininess = 8.0f;
  float intensity = 1.0f;
  bool water = false;
  char detailTex[128] = {};
  bool reflections = false;
  bool emissive = false;
  int32_t windAnimated = WIND_OFF;

  void LoadXML(const tinyxml2::XMLElement* element);
  void SaveXML(tinyxml2::XMLElement* element) const;
};

// One sprite description ("RenderObject2D").
struct sRenderObject2D {
  enum eFlags : uint32_t {
    FLAG_FLIP_X = 0x1,
    FLAG_FLIP_Y = 0x2,
    FLAG_BILLBOARD_X = 0x4,
    FLAG_BILLBOARD_Y = 0x8,
    FLAG_HIDE_IN_GAME = 0x10,
    FLAG_DISABLE_DEPTH_TEST = 0x20,
  };

  sHashedString name;
  char texture[128] = {};
  TextureAnimation* textureAnimation = nullptr;  // owned
  float sizeX = 0.0f, sizeY = 0.0f;
  float scaleX = 1.0f, scaleY = 1.0f;
  uint32_t color = 0xFFFFFFFFu;
  eLayerBlend blendMode = static_cast<eLayerBlend>(1);
  float texRepeatX = 1.0f, texRepeatY = 1.0f;
  uint32_t flags = 0;

  sRenderObject2D() = default;
  ~sRenderObject2D();
  sRenderObject2D(const sRenderObject2D&) = delete;
  sRenderObject2D& operator=(const sRenderObject2D&) = delete;

  void LoadXML(const tinyxml2::XMLElement* element);
};

// One global entity tag; a tag's number is its index in g_EntityTags.
struct sEntityTag {
  char text[26] = {};
  uint32_t hash = 0;
};
extern Array<sEntityTag> g_EntityTags;

class Entity_Template {
 public:
  static constexpr int kMaxCanUseEquipment = 16;
  static constexpr int kMaxTagLength = 25;

  struct sBreakable {
    bool breakable = false;
    bool deleteOnDeath = true;
    sHashedString templateName;      // replaces the entity when it breaks
    sHashedString* pieces = nullptr;  // owned: template names of the pieces
    int32_t pieceCount = 0;
    bool fitVolume = false;
    int32_t breakOnDamage = 2;  // lowest damage kind that breaks: 0 bullet, 1 grenade
    sHashedString sfx;

    sBreakable() = default;
    ~sBreakable() { delete[] pieces; }
    sBreakable(const sBreakable&) = delete;
    sBreakable& operator=(const sBreakable&) = delete;
  };

  struct sCanUseEquipment {
    sHashedString name;
    int32_t allow = 0;
  };

  Entity_Template();
  Entity_Template(const Entity_Template&) = delete;
  Entity_Template& operator=(const Entity_Template&) = delete;

  virtual EntityType* GetEntityType() const;
  virtual ~Entity_Template();
  // Reads a definition element; overrides call this first.
  virtual void LoadXML(const tinyxml2::XMLElement* element);
  // Writes the BasicEntity description: only what differs from a fresh template.
  virtual void SaveXML(tinyxml2::XMLElement* element) const final;

  // Adds a tag (cut to 25 characters) to the template; a negative length
  // takes the whole text.
  void AddEntityTag(const char* text, int32_t length);

  static Entity_Template* Create();
  static EntityType* s_EntityType;
  // Next value of the process-wide template counter.
  static int32_t PeekNextIndex();

  sHashedString name;
  // Catalogue and editor order, from a process-wide counter that every
  // construction advances. Snapshots name templates by name hash instead.
  int32_t index = 0;
  sRenderObject2D* renderObject2D = nullptr;  // owned
  Array<sRenderObject3D> renderObjects3D;
  Array<int32_t> tags;  // indexes into g_EntityTags
  sHashedString animationSet;
  eFogOfWarVisibility fogOfWarVisibility = FOW_NORMAL;
  char* tooltip = nullptr;  // owned
  static constexpr float kMaxHeight = 1000.0f;  // metres either way
  float initialHeight = 0.0f;
  bool editorAutoHeight = true;
  bool hideInEditor = false;
  bool hideInGame = false;
  uint32_t physicsFlags = kDefaultPhysicsFlags;
  static constexpr int32_t kMaxHealth = 1000000;
  int32_t health = 100;  // read within 1 to kMaxHealth
  bool physicsEnabled = false;
  float density = 20.0f;
  sBreakable breakable;
  bool hasPolyShape = false;
  sCanUseEquipment canUseEquipment[kMaxCanUseEquipment];
  int32_t canUseEquipmentCount = 0;
  bool networked = false;
  // Set by the reader for breakable, physics-driven and wind-swayed entities:
  // the render lists count them as dynamic.
  bool dynamic = false;

 private:
  void LoadBreakable(const tinyxml2::XMLElement* element);
};

// Text of a hashed name for logs and files: never null.
inline const char* NameText(const sHashedString& s) { return s.text ? s.text : ""; }
