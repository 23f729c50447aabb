#include "client/standins/gameinput_standin.h"

#include "client/standins/standin_journal.h"

GameInput* g_GameInput = nullptr;

GameInput::GameInput() { Standin_Record("GameInput::GameInput"); }
GameInput::~GameInput() { Standin_Record("GameInput::~GameInput"); }
void GameInput::Update(int32_t) {}
bool GameInput::OnPathDrawEvent(const sInputEvent&) {
  ++pointerEvents;
  return false;
}
bool GameInput::OnDrawingEvent(const sInputEvent&) { return false; }
void GameInput::ValidateSelection() {}
void GameInput::ClearMouseRecords() { Standin_Record("GameInput::ClearMouseRecords"); }
void GameInput::Reset() { Standin_Record("GameInput::Reset"); }
