// STAND-INS for the brush overlay and the panels of later work (see editor_panels_standin.h).
#include <imgui.h>

#include "client/editor/editor.h"
#include "client/editor/editor_internal.h"
#include "client/entities/entity_client.h"
