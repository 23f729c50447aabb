#pragma once
// Particle templates as the content files describe them ("ParticleSystem"
// elements of a "Particles" section) and as the editor writes them back.
// The renderer turns a template into live particle systems.
//
// Reading is defensive because library files come from mods: texture and
// mesh paths must be plain relative paths, numbers must be finite, counts
// are bounded (see the limits below). A refused value leaves the field at its
// default and logs a warning naming the template and the attribute.
#include <cstdint>

#include "core/array.h"
#include "core/color.h"
#include "core/layerblend.h"
#include "core/maths.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}
class ParticleSystem;

enum eParticleType : int32_t { PARTICLE_NORMAL = 0, PARTICLE_TRACER = 1 };
enum eParticleShape : int32_t { PARTICLESHAPE_POINT = 0, PARTICLESHAPE_SPHERE = 1, PARTICLESHAPE_RECT = 2, PARTICLESHAPE_END = 3 };
enum eParticleMaterialType : int32_t {
  PARTICLEMATERIAL_PLAIN = 0,
  PARTICLEMATERIAL_MASKED = 1,
  PARTICLEMATERIAL_GRADIENT_MAPPED = 2,
  PARTICLEMATERIAL_DISTORTED = 3
};
enum eParticleLit : int32_t { PARTICLELIT_NONE = 0, PARTICLELIT_MASKED = 1, PARTICLELIT_VERT = 2 };
enum eParticleDirection : int32_t { PARTICLEDIR_FORWARD = 0, PARTICLEDIR_ORIENT = 1 };

// Upper bounds for counts read from files; valid content stays far below.
constexpr int32_t kParticleMaxPoolSize = 256;
constexpr int32_t kParticleMaxEmitCount = 4096;
constexpr int32_t kParticleMaxEmitters = 64;
constexpr int32_t kParticleMaxFrameSize = 16384;  // pixels, the largest texture side
constexpr int32_t kParticleMaxFrame = 1 << 20;
constexpr float kParticleMaxSeconds = 3600.0f;     // delays, durations and lifetimes
constexpr float kParticleMaxRate = 1000.0f;        // animation frames a second
constexpr float kParticleMaxClipRadius = 1000.0f;  // metres

// Live particles: the runtime sizes an emitter's storage up front to at most
// the first figure and grows it on demand up to the caps, so a hostile
// template (tiny emitDelay, huge lifetime) cannot take unbounded memory.
constexpr int32_t kParticleInitialCapacity = 1024;
constexpr int32_t kParticleMaxLivePerEmitter = 8192;
constexpr int32_t kParticleMaxLivePerSystem = 16384;
// Shorter lifetimes count as this (0 would divide by zero).
constexpr float kParticleMinLifetime = 0.001f;

constexpr float kParticleDegToRad = 0.017453292f;
constexpr float kParticleRadToDeg = 57.29578f;

struct sParticleMaterial {
  char mainTex[128] = {};
  // Mask texture (masked), grading texture (gradient-mapped) or distortion
  // texture (distorted).
  char secondTex[128] = {};
  Color colorize = Color(1.0f, 1.0f, 1.0f, 1.0f);
  // A distorted material keeps uvDistortX and uvDistortY in uvScrollH2 and uvScrollV2.
  float uvScrollH1 = 0.0f, uvScrollV1 = 0.0f, uvScrollH2 = 0.0f, uvScrollV2 = 0.0f;
  float uvOffsetH1 = 0.0f, uvOffsetV1 = 0.0f, uvOffsetH2 = 0.0f, uvOffsetV2 = 0.0f;
  float scaleFactor1 = 1.0f, scaleFactor2 = 1.0f;  // renderer only, never in files
  float uvOffsetX = 0.0f, uvOffsetY = 0.0f;
  float fadeIn = 0.0f, fadeOut = 0.0f;  // fractions of a particle's life
  int32_t frameWidth = 0, frameHeight = 0;
  int32_t startFrame = -1, endFrame = -1;
  float animSpeed = 1.0f;
  float softThickness = 0.0f;
  int32_t type = PARTICLEMATERIAL_PLAIN;
  eLayerBlend blendMode = LAYERBLEND_NORMAL;
  int32_t lit = PARTICLELIT_NONE;
  bool distortPostProcess = false;
  bool depthSorted = false;
  bool depthTested = true;
  bool randomAnimFrame = false;
  bool loopAnimation = false;
  float distortAmount = 30.0f;

  // Reads a "Material" element. owner names the template in warnings.
  void Load(const tinyxml2::XMLElement* element, const char* owner = "");
  // Fills a "Material" element.
  void Save(tinyxml2::XMLElement* element) const;
  bool operator==(const sParticleMaterial& o) const;
};

struct sParticleEmitterTemplate {
  char name[16] = {};
  int32_t particleType = PARTICLE_NORMAL;
  int32_t shape = PARTICLESHAPE_POINT;
  float startDelay = 0.0f, duration = 0.0f;  // seconds
  int32_t emitCount = 1;
  float emitDelay = 0.1f;  // seconds
  bool loop = false;
  Vector3 spawnOffset;
  Vector3 spawnBoxSize;
  bool worldSpace = false;
  float lifetime = 1.0f, lifetimeMax = 1.0f;
  float scale = 1.0f, scaleMax = 1.0f;
  float sizeX = 1.0f, sizeY = 1.0f, sizeZ = 1.0f;
  float speedX = 0.0f, speedY = 0.0f, speedZ = 0.0f;
  float speedXMax = 0.0f, speedYMax = 0.0f, speedZMax = 0.0f;
  float scaleStart = 1.0f, scaleEnd = 1.0f;
  float orient = 0.0f, orientMax = 0.0f, rotationPerSec = 0.0f;  // radians (per second)
  float friction = 0.0f;
  int32_t directionMode = PARTICLEDIR_FORWARD;
  bool gravity = false;
  float bounce = 0.0f;
  char mesh[128] = {};
  sParticleMaterial material;

  // Reads an "Emitter" element; without "Material" or "Particle" nothing is read.
  void Load(const tinyxml2::XMLElement* element, const char* owner = "");
  // Fills an "Emitter" element.
  void Save(tinyxml2::XMLElement* element) const;
  bool operator==(const sParticleEmitterTemplate& o) const;
  // The editor's controls of this emitter (client only, inside an ImGui
  // frame), beside its state of index in the preview system; true when a
  // value changed.
  bool DrawEditor(ParticleSystem* preview, int32_t index);
};

// Sets an emitter to the defaults every new emitter starts from.
void ParticleTemplate_InitEmitter(sParticleEmitterTemplate* emitter);

struct sParticleTemplate {
  sHashedString name;
  Array<sParticleEmitterTemplate*> emitters;  // owned
  float clipRadius = 0.0f;
  int32_t poolSize = 4;  // live systems of this template the renderer keeps
  // Set by the particle statistics window: the pass skips the template's systems.
  uint8_t hide = 0;
  // Set once the runtime has warned that a system of this template hit a live-particle cap.
  mutable uint8_t liveCapWarned = 0;

  sParticleTemplate() = default;
  ~sParticleTemplate();
  sParticleTemplate(const sParticleTemplate&) = delete;
  sParticleTemplate& operator=(const sParticleTemplate&) = delete;

  // Reads a "ParticleSystem" element. The record is brought back to the
  // defaults first (emitters kept as objects, so live systems may keep
  // pointing at them), so loading into a used record gives the same result
  // as loading into a new one.
  void Load(const tinyxml2::XMLElement* element);
  // Fills a "ParticleSystem" element.
  void Save(tinyxml2::XMLElement* element) const;
  // Deletes the template with its emitters, their list and its name. Null is fine.
  static void DeleteEmitters(sParticleTemplate* particleTemplate);
  // Same name, values and emitters.
  bool Equals(const sParticleTemplate& o) const;
};

// The client keeps live particle systems that point at templates and their
// emitters: it is told before a template is deleted (so it can release and
// unbind them) and after a template that had emitters is loaded again in
// place (so running systems pick up the new emitters). Without hooks
// (server, tools) nothing is called.
namespace ParticleTemplateHooks {
using Fn = void (*)(const sParticleTemplate* particleTemplate);
void SetHooks(Fn beforeDelete, Fn afterReload);
}  // namespace ParticleTemplateHooks

// Writes a float attribute as "%.3f" (C locale).
void XML_SetFloatAttribute(tinyxml2::XMLElement* element, const char* name, float value);
