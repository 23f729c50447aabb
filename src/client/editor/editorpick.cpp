/*
 * Resets a pick record to the defaults its members start with.
 */
#include "client/editor/editorpick.h"

void sEditorPickInfo::Clear() {
  entity = nullptr;
  preview = false;
  pickValue = 0;
  hitValue = 0.0f;
  moved = false;
  panelChanged = false;
  addTargets = false;
}
