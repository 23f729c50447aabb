#include "client/standins/visibilityedges_standin.h"

#include "client/standins/standin_journal.h"

VisibilityEdges* g_VisibilityEdges = nullptr;

VisibilityEdges::VisibilityEdges() { Standin_Record("VisibilityEdges::VisibilityEdges"); }
VisibilityEdges::~VisibilityEdges() { Standin_Record("VisibilityEdges::~VisibilityEdges"); }
