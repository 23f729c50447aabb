// STAND-IN for the human's animation, effects and voice side (pose, aim,
// hurt tracks, death, vision outline, footsteps, item models, shots, voice
// lines, timer effects) until it lands: each records its call.
#include "client/entities/human_client.h"
#include "client/standins/standin_journal.h"
#include "common/equipmenttemplates/equipmenttemplates.h"
#include "common/networkprotocol/bitpacker.h"

void Human_Client::ApplyAnimationState(const sNetState& state) {
  Standin_Record("Human_Client::ApplyAnimationState %u %d", GetId(), state.command);
}
void Human_Client::PlayAnimation(const char* name) { Standin_Record("Human_Client::PlayAnimation %s", name); }
void Human_Client::StartCrossFade() { Standin_Record("Human_Client::StartCrossFade %u", GetId()); }
// Without the animation, the death pose is reached at once.
bool Human_Client::AnimateDeath(int32_t) { return true; }
void Human_Client::AddToDeadBodies() { Standin_Record("Human_Client::AddToDeadBodies %u", GetId()); }
void Human_Client::UpdatePointOfInterest() {}
void Human_Client::Animate(int32_t) {}
void Human_Client::UpdateAimPose() {}
void Human_Client::UpdateHurtTracks() { hurtDirection = 0; }
void Human_Client::UpdateVisionPolygon() {}
void Human_Client::UpdateVoiceEmitter() {}
void Human_Client::UpdateFootsteps() {}
void Human_Client::SetInstanceHumanOptions() {}
void Human_Client::AttachItemModels() {}
void Human_Client::AttachHeldItem(int32_t, bool) {}
void Human_Client::PlayItemSound(const Equipment_Template* item, const char* sound) {
  Standin_Record("Human_Client::PlayItemSound %s %s", item ? item->GetName() : "", sound);
}
// The shot record belongs to the effects side: its payload is left unread.
void Human_Client::ReadShotEvent(BitPacker*) { Standin_Record("Human_Client::ReadShotEvent %u", GetId()); }
void Human_Client::PlayVoiceLine(uint32_t hash, bool force) {
  Standin_Record("Human_Client::PlayVoiceLine %u %d", hash, force ? 1 : 0);
}
void Human_Client::CreateTimerFX(int32_t durationMs, const Vector3& at) {
  Standin_Record("GameRenderer::CreateTimerFX %u %d %.2f %.2f", GetId(), durationMs, double(at.x), double(at.z));
}
void Human_Client::StopRenderFX() { Standin_Record("GameRenderer::StopRenderFXOfEntity %u", GetId()); }
