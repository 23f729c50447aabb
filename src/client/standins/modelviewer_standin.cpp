/*
 * Only journals the requests to open or clear the viewer; no model is loaded and no state is kept.
 */
#include "client/standins/modelviewer_standin.h"

#include "client/standins/standin_journal.h"

namespace ModelViewer {
void Open(const char* model, const char* diffuse, const char* specular, float sceneSize) {
  Standin_Record("ModelViewer::Open %s|%s|%s|%.0f", model, diffuse, specular, sceneSize);
}
void Clear() { Standin_Record("ModelViewer::Clear"); }
}  // namespace ModelViewer
