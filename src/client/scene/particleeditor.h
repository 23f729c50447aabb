#pragma once
// The particle template editor panel: edits a template and its emitters in
// place while a preview system of it runs in the scene. The map editor's
// particles panel owns the preview and calls ParticleSystem::DrawTemplateEditor
// each frame inside its ImGui frame. The operations below are what the
// panel's controls do; tests drive them directly. Main thread only.
#include <cstdint>
#include <string>

#include "client/scene/particlesystem.h"

struct sTexture;
struct sParticleTemplate;
struct sParticleEmitterTemplate;

namespace ParticleEditor {
// The preview slider and its prewarm never run more than this much simulated time.
constexpr float kMaxPreviewSeconds = 60.0f;
// A value change prewarms the preview back to at most this moment.
constexpr float kMaxReplaySeconds = 10.0f;
constexpr uint32_t kAutoRestartMs = 500;

// "Rate": at or below 0 becomes 0.01.
void SetRate(sParticleEmitterTemplate* emitter, float rate);
// "Animated": 32 x 32 frames (on) or none (off), the full frame range either way.
void SetAnimated(sParticleEmitterTemplate* emitter, bool on);
// The name, at most 15 bytes, cut on a UTF-8 character boundary.
void SetName(sParticleEmitterTemplate* emitter, const char* name);
// The longest emitter span (start delay + max(rate, duration) + longest life), capped.
float PreviewSpan(const sParticleTemplate& particleTemplate);

// Structural changes; each rebuilds the template's live systems and the
// preview, and returns false when nothing changed.
bool MoveEmitter(sParticleTemplate* particleTemplate, int32_t index, int32_t direction, ParticleSystem* preview);
bool EraseEmitter(sParticleTemplate* particleTemplate, int32_t index, ParticleSystem* preview);
bool AddEmitter(sParticleTemplate* particleTemplate, ParticleSystem* preview);
// The emitter as an "Emitter" element, as "C" puts it on the clipboard.
std::string EmitterText(const sParticleEmitterTemplate& emitter);
void CopyEmitter(const sParticleEmitterTemplate& emitter);

// After a value change: the preview's emitters take their templates again
// and the preview is prewarmed back to where it was (at most 10 s).
void ApplyValueChange(ParticleSystem* preview);
// The preview loops: at most every 500 ms, once every emitter is done (or
// when forced), it restarts without reseeding and unpauses. True when it did.
bool AutoRestart(ParticleSystem* preview, uint64_t nowMs, bool force);
// The panel's own state back to the start (tests).
void ResetPanelState();
}  // namespace ParticleEditor

// A 19 x 19 image of the texture; hovering shows its path, size and the
// image (the longer side at most 256 pixels).
void ParticleTemplate_TexturePreview(const sTexture& texture);
