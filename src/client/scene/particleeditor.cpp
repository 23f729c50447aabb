// The particle template editor panel and the controls of one emitter.
#include "client/scene/particleeditor.h"

#include <imgui.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/gui/imguiglue.h"
#include "client/render/texturemanager.h"
#include "client/scene/effectpools.h"
#include "core/os.h"
#include "common/particles/particletemplate.h"

namespace {
// Used by SetRate for a delay that is zero, negative or NaN.
constexpr float kDefaultRate = 0.01f;
// In bytes, not characters, and without the terminator.
constexpr int32_t kNameBytes = 15;

// Per emitter row, by position.
bool g_Expanded[kParticleMaxEmitters] = {};
// While set, the row shows a text field in place of its expand checkbox.
bool g_Renaming[kParticleMaxEmitters] = {};
// The slider's value in seconds: it follows the preview while that runs and is set by dragging
// while it is paused.
float g_PreviewTime = 0.0f;
// One clock for the whole panel, so switching to another preview does not restart the interval.
uint64_t g_LastRestartMs = 0;

// The template's systems and the preview take the emitter list again.
void Rebuild(sParticleTemplate* t, ParticleSystem* preview) {
  // The systems using the template are refreshed first; the preview is rebuilt only if it shows
  // this template. Afterwards, pointers into preview->emitters must be fetched again.
  ParticleTemplate_RefreshSystems(t);
  if (preview && preview->particleTemplate == t) ParticleSystem::RebuildEmitters(preview);
}

// An emitter is done when it has stopped emitting and its last particle is gone. A system without
// emitters counts as done.
bool AllDone(const ParticleSystem& system) {
  for (const ParticleSystem::sEmitter& e : system.emitters)
    if (!e.finished || e.liveCount > 0) return false;
  return true;
}

// The widget is drawn while the arguments are evaluated, so the help mark lands beside it. The
// widget's result is passed through, which lets a call sit inside "changed |= ...".
bool Help(bool changed, const char* text) {
  ImGui::SameLine();
  ImGuiGlue_HelpTooltip(text, true);
  return changed;
}

// Edits two separate floats through one widget and writes them back only on a change. With lo and
// hi both 0, ImGui applies no limits.
bool Pair(const char* label, float* a, float* b, float speed = 0.01f, float lo = 0.0f, float hi = 0.0f,
          const char* format = "%.3f") {
  float v[2] = {*a, *b};
  if (!ImGui::DragFloat2(label, v, speed, lo, hi, format)) return false;
  *a = v[0];
  *b = v[1];
  return true;
}

bool Triple(const char* label, Vector3* v) {
  float f[3] = {v->x, v->y, v->z};
  if (!ImGui::InputFloat3(label, f, "%.3f")) return false;
  *v = Vector3(f[0], f[1], f[2]);
  return true;
}

bool Text(const char* label, char* buffer, size_t size) { return ImGui::InputText(label, buffer, size); }

// A zero id means no texture is loaded for the path, so only the text field is drawn.
bool TexturePath(const char* label, char* buffer, size_t size, int32_t textureId) {
  if (textureId) {
    ParticleTemplate_TexturePreview(g_TextureManager.GetTexture(uint32_t(textureId)));
    ImGui::SameLine();
  }
  return Text(label, buffer, size);
}
}  // namespace

// ---------------------------------------------------------------------------
// Operations

namespace ParticleEditor {
// The comparison of rate with itself is false only for NaN. So 0, -1 and NaN all become 0.01,
// while 0.25 is kept.
void SetRate(sParticleEmitterTemplate* e, float rate) { e->emitDelay = rate <= 0.0f || !(rate == rate) ? kDefaultRate : rate; }

// A frame width of 0 is what marks a material as not animated, as DrawEditor tests it. Switching
// on starts from 32 x 32 frames, and both ways reset the frame range to -1.
void SetAnimated(sParticleEmitterTemplate* e, bool on) {
  sParticleMaterial& m = e->material;
  m.startFrame = m.endFrame = -1;
  m.frameWidth = m.frameHeight = on ? 32 : 0;
}

// Cuts the name to 15 bytes at a UTF-8 character boundary; null gives an empty name. With 14 ASCII
// letters and a two-byte character, byte 15 is a continuation byte, so n drops to 14 and the
// character is left out whole.
void SetName(sParticleEmitterTemplate* e, const char* name) {
  size_t n = name ? strlen(name) : 0;
  if (n > size_t(kNameBytes)) {
    n = size_t(kNameBytes);
    // Back off continuation bytes so no character is cut in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  // Clearing the whole field first terminates the name and leaves no bytes of a longer, older one.
  memset(e->name, 0, sizeof(e->name));
  if (n) memcpy(e->name, name, n);
}

// The time at which the last emitter's last particle can have died, capped at kMaxPreviewSeconds.
// A start delay of 0.5, a duration of 2, an emit delay of 0.01 and a longest lifetime of 1.5 give
// 0.5 + 2 + 1.5 = 4 seconds. The emit delay counts only when it exceeds the duration.
float PreviewSpan(const sParticleTemplate& t) {
  float span = 0.0f;
  for (const sParticleEmitterTemplate* e : t.emitters)
    span = std::max(span, e->startDelay + std::max(e->emitDelay, e->duration) + e->lifetimeMax);
  if (!(span >= 0.0f)) span = 0.0f;
  return std::min(span, kMaxPreviewSeconds);
}

// Swaps the emitter with its neighbour: a negative direction goes up, anything else goes down.
// False, with nothing changed, at either end of the list. The expanded state travels with the
// emitter because it is stored by row.
bool MoveEmitter(sParticleTemplate* t, int32_t index, int32_t direction, ParticleSystem* preview) {
  const int32_t other = index + (direction < 0 ? -1 : 1);
  if (!t || index < 0 || index >= t->emitters.Count() || other < 0 || other >= t->emitters.Count()) return false;
  std::swap(t->emitters[index], t->emitters[other]);
  std::swap(g_Expanded[index], g_Expanded[other]);
  Rebuild(t, preview);
  return true;
}

bool EraseEmitter(sParticleTemplate* t, int32_t index, ParticleSystem* preview) {
  if (!t || index < 0 || index >= t->emitters.Count()) return false;
  // The pointer is kept because the list forgets it on removal, and the emitter must outlive the
  // rebuild.
  sParticleEmitterTemplate* gone = t->emitters[index];
  t->emitters.RemoveAt(index);
  // Live systems drop their state of the erased emitter before it is freed.
  Rebuild(t, preview);
  delete gone;
  // Rows below the erased one move up by one, and their expanded flags move with them.
  for (int32_t i = index; i + 1 < kParticleMaxEmitters; ++i) g_Expanded[i] = g_Expanded[i + 1];
  return true;
}

// The limit matches the size of the per-row arrays. The template's list takes over the new
// emitter, which EraseEmitter later deletes.
bool AddEmitter(sParticleTemplate* t, ParticleSystem* preview) {
  if (!t || t->emitters.Count() >= kParticleMaxEmitters) return false;
  auto* e = new sParticleEmitterTemplate;
  ParticleTemplate_InitEmitter(e);
  t->emitters.Add(e);
  Rebuild(t, preview);
  return true;
}

std::string EmitterText(const sParticleEmitterTemplate& e) {
  // A scratch document shared with other code: it is emptied before use and again afterwards, and
  // its contents must not be relied on between calls.
  tinyxml2::XMLDocument& doc = g_ParticleScratchDocument;
  doc.Clear();
  tinyxml2::XMLElement* element = doc.NewElement("Emitter");
  doc.InsertEndChild(element);
  e.Save(element);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // Copied into a string because the printer's buffer ends with the printer.
  std::string text = printer.CStr();
  doc.Clear();
  return text;
}

void CopyEmitter(const sParticleEmitterTemplate& e) { ImGui::SetClipboardText(EmitterText(e).c_str()); }

// Sets up each live emitter again from its edited template, then prewarms the preview to the time
// it had reached, so an edit shows at the same moment of the effect. The replay is capped at
// kMaxReplaySeconds to bound the cost of one edit.
void ApplyValueChange(ParticleSystem* preview) {
  if (!preview) return;
  for (ParticleSystem::sEmitter& e : preview->emitters)
    ParticleSystem::sEmitter::Init(&e, preview, e.emitterTemplate);
  ParticleSystem::Prewarm(preview, std::min(preview->totalTime, kMaxReplaySeconds));
}

// Starts a finished preview again, at most once per kAutoRestartMs. Force skips the wait for the
// last particles, but neither the interval nor a pause. Returns whether it restarted.
bool AutoRestart(ParticleSystem* preview, uint64_t nowMs, bool force) {
  if (!preview || preview->paused) return false;
  // The times are unsigned; if the clock reads earlier than the last restart, the second test lets
  // the restart through instead of waiting.
  if (nowMs - g_LastRestartMs < kAutoRestartMs && nowMs >= g_LastRestartMs) return false;
  if (!force && !AllDone(*preview)) return false;
  g_LastRestartMs = nowMs;
  ParticleSystem::Restart(preview, false);
  preview->paused = 0;
  return true;
}

void ResetPanelState() {
  memset(g_Expanded, 0, sizeof(g_Expanded));
  memset(g_Renaming, 0, sizeof(g_Renaming));
  g_PreviewTime = 0.0f;
  g_LastRestartMs = 0;
}
}  // namespace ParticleEditor

// ---------------------------------------------------------------------------
// Texture preview

void ParticleTemplate_TexturePreview(const sTexture& texture) {
  // The GL name is widened to pointer size before the cast, since ImGui's texture id is a pointer
  // type here.
  const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.glName));
  ImGui::Image(id, ImVec2(19.0f, 19.0f));
  // Refers to the thumbnail just drawn, so no other widget may come between them.
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::Text("Path: %s", texture.name ? texture.name : "");
  ImGui::Text("Resolution: %dX%d", texture.width, texture.height);
  float w = float(texture.width), h = float(texture.height);
  const float longer = std::max(w, h);
  // Larger pictures are scaled so that the longer side is 256, keeping the proportions: 1024 x 512
  // is shown as 256 x 128. Smaller ones keep their size.
  if (longer > 256.0f) {
    w *= 256.0f / longer;
    h *= 256.0f / longer;
  }
  ImGui::Image(id, ImVec2(w, h));
  ImGui::EndTooltip();
}

// ---------------------------------------------------------------------------
// One emitter's controls

bool sParticleEmitterTemplate::DrawEditor(ParticleSystem* preview, int32_t index) {
  // Results are gathered with |=, which always evaluates its right side. A short-circuiting ||
  // would stop drawing the later widgets in the frame of an edit.
  bool changed = false;
  sParticleMaterial& m = material;
  const bool tracer = particleType == PARTICLE_TRACER;
  // The live state is used only for its texture ids. It is null when there is no preview or the
  // preview has no emitter at this index.
  const ParticleSystem::sEmitter* state =
      preview && index >= 0 && size_t(index) < preview->emitters.size() ? &preview->emitters[size_t(index)] : nullptr;

  // The combo writes the chosen position straight into the field, so the labels must stay in the
  // order of the type values. The same holds for the other combos below.
  static const char* const kTypes[] = {"Normal", "Tracer"};
  changed |= Help(ImGui::Combo("Particle Type", &particleType, kTypes, 2),
                  "\"Tracer\" particles are automatically stretched between the emitter and its target, ignoring "
                  "most settings.");

  ImGui::Columns(3, nullptr, false);
  changed |= Help(ImGui::DragFloat("Start Dly", &startDelay, 0.01f, 0.0f, 3.0f, "%.3f"),
                  "Delay until emission, in seconds since system start.");
  ImGui::NextColumn();
  changed |= Help(ImGui::DragFloat("Emit Duration", &duration, 0.01f, 0.0f, 10.0f, "%.3f"),
                  "How long to emit particles, in seconds. Set to 0 for a single emission.");
  ImGui::NextColumn();
  changed |= ImGui::Checkbox("Looping", &loop);
  ImGui::Columns(1);

  ImGui::Columns(2, "SpawnColumn", false);
  // Edited through a copy so that a value dragged to 0 goes through SetRate before it reaches the
  // template.
  float rate = emitDelay;
  if (Help(ImGui::DragFloat("Rate", &rate, 0.01f, 0.0f, 1.0f, "%.3f"), "Delay between emissions, in seconds.")) {
    ParticleEditor::SetRate(this, rate);
    changed = true;
  }
  ImGui::NextColumn();
  changed |= Help(ImGui::DragInt("Spw Amt", &emitCount, 1.0f, 0, 20, "%d"), "Number of particles to spawn.");
  ImGui::Columns(1);

  if (!tracer) {
    ImGui::Columns(2, "ShapeColumn", false);
    static const char* const kShapes[] = {"Point", "Sphere", "Rectangle", "End Point"};
    changed |= Help(ImGui::Combo("Emitter Shape", &shape, kShapes, 4),
                    "\"Point\" - Spawn exactly on the particle system position.\n \t\t\t\"Rectangle\" - Spawn in a "
                    "rectangle around the system position.\n \t\t\t\"End Point\" - For tracer effects, spawn on the "
                    "target/enemy position. Useful for flashes ?");
    ImGui::NextColumn();
    changed |= ImGui::Checkbox("World-space", &worldSpace);
    ImGui::Columns(1);
    // Sphere and rectangle share spawnBoxSize, so switching the shape keeps the numbers.
    if (shape == PARTICLESHAPE_SPHERE) changed |= Triple("Spawn sphere size", &spawnBoxSize);
    if (shape == PARTICLESHAPE_RECT) changed |= Triple("Spawn rectangle size", &spawnBoxSize);
    changed |= Triple("Spawn offset", &spawnOffset);
  }
  changed |= Help(Text("Mesh", mesh, sizeof(mesh)), "Leave empty for billboards.");
  changed |= Pair("Lifetime", &lifetime, &lifetimeMax);
  // For a tracer sizeX is the width, and sizeY and sizeZ are its start and end length, edited
  // further down; for other particles the three are one size.
  if (tracer) {
    changed |= ImGui::DragFloat("Width", &sizeX, 0.01f, 0.0f, 0.0f, "%.3f");
  } else {
    float size[3] = {sizeX, sizeY, sizeZ};
    if (ImGui::DragFloat3("Size", size, 0.01f, 0.0f, 0.0f, "%.3f")) {
      sizeX = size[0], sizeY = size[1], sizeZ = size[2];
      changed = true;
    }
  }
  changed |= Pair("Scale Min/Max", &scale, &scaleMax);
  if (!tracer) {
    // Stored in radians, shown in degrees: 90 is stored as about 1.571. The fields are written
    // only on an edit, so merely showing them adds no rounding.
    float degrees[2] = {orient * kParticleRadToDeg, orientMax * kParticleRadToDeg};
    if (ImGui::DragFloat2("Orientation Min/Max", degrees, 1.0f, -180.0f, 180.0f, "%.0f Deg")) {
      orient = degrees[0] * kParticleDegToRad;
      orientMax = degrees[1] * kParticleDegToRad;
      changed = true;
    }
  }
  changed |= Pair("Max UV Offset", &m.uvOffsetX, &m.uvOffsetY);
  if (tracer) changed |= Pair("Length Start/End", &sizeY, &sizeZ);
  changed |= Pair("Scale Start/End", &scaleStart, &scaleEnd);
  if (!tracer) {
    changed |= Pair("Speed Fw Min/Max", &speedZ, &speedZMax);
    changed |= Pair("Speed Lat Min/Max", &speedX, &speedXMax);
    changed |= Pair("Speed Vert Min/Max", &speedY, &speedYMax);
    changed |= ImGui::DragFloat("Air Friction", &friction, 0.01f, 0.0f, 150.0f, "%.3f");
    static const char* const kDirections[] = {"Forward", "Orientation"};
    changed |= Help(ImGui::Combo("Move Dir", &directionMode, kDirections, 2),
                    "Forward - Ignore particle orientation when moving. Always forward.\nOrientation - Moves in the "
                    "direction of particles orientation.");
    changed |= ImGui::Checkbox("Gravity", &gravity);
    if (gravity) {
      ImGui::SameLine();
      changed |= ImGui::DragFloat("Bounce", &bounce, 0.01f, 0.0f, 1.0f, "%.3f");
    }
    float spin = rotationPerSec * kParticleRadToDeg;
    if (ImGui::DragFloat("Rotation", &spin, 1.0f, -720.0f, 720.0f, "%.3f")) {
      rotationPerSec = spin * kParticleDegToRad;
      changed = true;
    }
  }

  ImGui::Columns(2, "BlendColumn", false);
  const char* blendNames[LAYERBLEND_COUNT];
  for (int32_t i = 0; i < LAYERBLEND_COUNT; ++i) blendNames[i] = LayerBlend_GetName(i).GetText();
  // The combo needs an int, so the enum is copied out and cast back on a change.
  int32_t blend = m.blendMode;
  if (ImGui::Combo("Blend", &blend, blendNames, LAYERBLEND_COUNT)) {
    m.blendMode = eLayerBlend(blend);
    changed = true;
  }
  ImGui::NextColumn();
  changed |= ImGui::Checkbox("Depth Test", &m.depthTested);
  ImGui::Columns(1);

  changed |= TexturePath("Main Tex", m.mainTex, sizeof(m.mainTex), state ? state->texture0 : 0);
  // There is no separate flag: entering a frame width of 0 below also switches the animation off,
  // and these controls disappear in the next frame.
  bool animated = m.frameWidth != 0;
  if (ImGui::Checkbox("Animated", &animated)) {
    ParticleEditor::SetAnimated(this, animated);
    changed = true;
  }
  if (animated) {
    changed |= ImGui::Checkbox("Random Frame", &m.randomAnimFrame);
    ImGui::SameLine();
    changed |= ImGui::Checkbox("Loop", &m.loopAnimation);
    int32_t size[2] = {m.frameWidth, m.frameHeight};
    if (ImGui::InputInt2("Anim Frame Size", size)) {
      // Typed numbers have no limits of their own, so they are clamped here before they are
      // stored.
      m.frameWidth = std::clamp(size[0], 0, kParticleMaxFrameSize);
      m.frameHeight = std::clamp(size[1], 0, kParticleMaxFrameSize);
      changed = true;
    }
    int32_t range[2] = {m.startFrame, m.endFrame};
    if (ImGui::InputInt2("Start/End Frame", range)) {
      m.startFrame = std::clamp(range[0], -1, kParticleMaxFrame);
      m.endFrame = std::clamp(range[1], -1, kParticleMaxFrame);
      changed = true;
    }
    if (!m.randomAnimFrame) changed |= ImGui::DragFloat("Anim Speed", &m.animSpeed, 0.01f, 0.0f, 10.0f, "%.3f");
  }
  changed |= ImGui::ColorEdit4("Colorize", m.colorize.Data());

  static const char* const kMaterials[] = {"NORMAL", "MASKED", "COLOR_GRADED", "DISTORTED"};
  changed |= ImGui::Combo("Material Type", &m.type, kMaterials, 4);
  // The masked, gradient and distorted materials share one second texture and its path, so
  // changing between them keeps the path under another label.
  const int32_t second = state ? state->texture1 : 0;
  if (m.type == PARTICLEMATERIAL_MASKED) {
    changed |= TexturePath("Mask Tex", m.secondTex, sizeof(m.secondTex), second);
    changed |= Pair("UVSpeed 1 XY", &m.uvScrollH1, &m.uvScrollV1, 0.02f);
    changed |= Pair("UVSpeed 2 XY", &m.uvScrollH2, &m.uvScrollV2, 0.02f);
    changed |= Pair("UVOffset 1 XY", &m.uvOffsetH1, &m.uvOffsetV1, 0.005f);
    changed |= Pair("UVOffset 2 XY", &m.uvOffsetH2, &m.uvOffsetV2, 0.005f);
  } else if (m.type == PARTICLEMATERIAL_GRADIENT_MAPPED) {
    changed |= TexturePath("Gradient Tex", m.secondTex, sizeof(m.secondTex), second);
  } else if (m.type == PARTICLEMATERIAL_DISTORTED) {
    changed |= TexturePath("Distort Tex", m.secondTex, sizeof(m.secondTex), second);
    changed |= Pair("UVSpeed XY", &m.uvScrollH1, &m.uvScrollV1, 0.02f);
    // The second pair of scroll fields serves as the distortion scale in this material, while the
    // masked one uses it as a speed.
    changed |= Help(Pair("DistortScale XY", &m.uvScrollH2, &m.uvScrollV2, 0.02f),
                    "Scale up distort tex UVs over particle lifetime up to this value.");
  }
  changed |= ImGui::Checkbox("Distort Post Process", &m.distortPostProcess);
  if (m.distortPostProcess) changed |= ImGui::SliderFloat("Amount", &m.distortAmount, 0.0f, 35.0f, "%.3f");

  ImGui::Columns(2, nullptr, false);
  static const char* const kLighting[] = {"NONE", "EXTERIOR ONLY", "VERT"};
  changed |= ImGui::Combo("Lighting", &m.lit, kLighting, 3);
  ImGui::NextColumn();
  changed |= ImGui::Checkbox("Sorted", &m.depthSorted);
  ImGui::Columns(1);
  changed |= Pair("Fade In/Out", &m.fadeIn, &m.fadeOut, 0.01f, 0.0f, 0.999f);
  changed |= ImGui::DragFloat("Soft Thickness", &m.softThickness, 0.01f, 0.0f, 20.0f, "%.3f");
  return changed;
}

// ---------------------------------------------------------------------------
// The panel

bool ParticleSystem::DrawTemplateEditor(ParticleSystem* preview) {
  // The preview holds its template as const, but the panel edits it in place, so other systems
  // that use the same template are affected too.
  sParticleTemplate* t = preview ? const_cast<sParticleTemplate*>(preview->particleTemplate) : nullptr;
  if (!t) return false;
  bool changed = false;

  ImGui::TextUnformatted(t->name.GetText());
  ImGui::SameLine();
  ImGui::TextUnformatted("| Pool Size");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(30.0f);
  // Steps of 0 remove the plus and minus buttons, which would not fit the narrow field.
  if (ImGui::InputInt("###pool", &t->poolSize, 0, 0)) {
    t->poolSize = std::clamp(t->poolSize, 0, kParticleMaxPoolSize);
    changed = true;
  }
  ImGui::SameLine();
  ImGui::TextUnformatted("| Wall clip radius");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(40.0f);
  changed |= ImGui::DragFloat("##clip", &t->clipRadius, 0.01f, 0.0f, 30.0f, "%.3f");
  // Tests the drag field directly above: a right click sets the radius back to 0.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
    t->clipRadius = 0.0f;
    changed = true;
  }

  if (ImGui::Button("Restart")) ParticleSystem::Restart(preview, true);
  ImGui::SameLine();
  bool paused = preview->paused != 0;
  if (ImGui::Checkbox("Pause", &paused)) preview->paused = paused ? 1 : 0;
  // The false turns off key repeat, so holding the space bar toggles the pause only once.
  if (ImGui::IsWindowFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false))
    preview->paused = preview->paused ? 0 : 1;

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 60.0f);
  // The slider moves the preview only while it is paused. While it runs, the value is overwritten
  // from the preview's own time each frame, so dragging has no lasting effect.
  if (preview->paused) {
    if (ImGui::SliderFloat("Preview", &g_PreviewTime, 0.0f, ParticleEditor::PreviewSpan(*t), "%.3f"))
      ParticleSystem::Prewarm(preview, std::min(g_PreviewTime, ParticleEditor::kMaxPreviewSeconds));
  } else {
    g_PreviewTime = preview->totalTime;
    ImGui::SliderFloat("Preview", &g_PreviewTime, 0.0f, ParticleEditor::PreviewSpan(*t), "%.3f");
  }

  for (int32_t i = 0; i < t->emitters.Count() && i < kParticleMaxEmitters; ++i) {
    sParticleEmitterTemplate* e = t->emitters[i];
    char label[32];
    if (e->name[0])
      snprintf(label, sizeof(label), "%s", e->name);
    else
      snprintf(label, sizeof(label), "Emitter %d", i);
    // The buttons and the popup have the same labels in each row; the index keeps their ids apart.
    ImGui::PushID(i);
    if (g_Renaming[i]) {
      char name[sizeof(e->name)];
      memcpy(name, e->name, sizeof(name));
      // The name is stored on each keystroke through the branch below; Enter only ends the
      // renaming.
      if (ImGui::InputText("Emitter Name", name, sizeof(name), ImGuiInputTextFlags_EnterReturnsTrue)) {
        ParticleEditor::SetName(e, name);
        g_Renaming[i] = false;
      } else {
        ParticleEditor::SetName(e, name);
      }
    } else {
      ImGui::Checkbox("###temp", &g_Expanded[i]);
    }
    // Set once the list has been reordered or shortened. From then on e and i may no longer belong
    // together, so the remaining buttons are skipped and the loop ends.
    bool structural = false;
    ImGui::SameLine();
    if (ImGui::SmallButton("^")) structural = ParticleEditor::MoveEmitter(t, i, -1, preview);
    ImGui::SameLine();
    if (!structural && ImGui::SmallButton("v")) structural = ParticleEditor::MoveEmitter(t, i, 1, preview);
    ImGui::SameLine();
    if (!structural && ImGui::SmallButton("C")) ParticleEditor::CopyEmitter(*e);
    ImGui::SameLine();
    if (!structural && ImGui::SmallButton("X")) ImGui::OpenPopup("Confirm Erase Emitter");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove emitter");
    // The popup has to be opened and drawn under the same pushed id, which is why it sits inside
    // the row.
    if (!structural && ImGui::BeginPopup("Confirm Erase Emitter")) {
      ImGui::TextUnformatted("Are you sure you want to erase this emitter ?");
      if (ImGui::Button("Yeah")) {
        structural = ParticleEditor::EraseEmitter(t, i, preview);
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    if (structural) {
      // The id pushed for this row must be popped before leaving the loop, or it would change the
      // ids of the widgets that follow.
      ImGui::PopID();
      changed = true;
      break;
    }
    ImGui::SameLine();
    // Fetched after the buttons, since a move or an erase rebuilds the preview's emitters.
    const ParticleSystem::sEmitter* state =
        size_t(i) < preview->emitters.size() ? &preview->emitters[size_t(i)] : nullptr;
    char status[96];
    snprintf(status, sizeof(status), "%s | %s | P: %d / %d | Starts at %.2f", label,
             state && state->finished ? "Off" : "On ", state ? state->liveCount : 0,
             state ? state->streams.capacity : 0, e->startDelay);
    if (ImGui::Selectable(status, false, ImGuiSelectableFlags_AllowDoubleClick)) {
      if (ImGui::IsMouseDoubleClicked(0))
        g_Renaming[i] = true;
      else
        g_Expanded[i] = !g_Expanded[i];
    }
    if (g_Expanded[i]) {
      ImGui::Separator();
      changed |= e->DrawEditor(preview, i);
    }
    ImGui::PopID();
  }

  if (ImGui::Button("Add Emitter +")) {
    // Returns without ApplyValueChange, as the rebuild in AddEmitter has already given the preview
    // its new list.
    if (ParticleEditor::AddEmitter(t, preview)) return true;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add new emitter");

  // Once per frame after all the rows, so several changes cost a single replay.
  if (changed) ParticleEditor::ApplyValueChange(preview);
  // Holding Home restarts the effect at each interval, even with particles still alive.
  const bool force = ImGui::IsWindowFocused() && ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Home));
  ParticleEditor::AutoRestart(preview, OS_GetTimeMicroseconds() / 1000, force);
  return changed;
}
