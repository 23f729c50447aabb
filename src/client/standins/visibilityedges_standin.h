#pragma once
// STAND-IN for the line-of-sight edge store until it lands.
class VisibilityEdges {
 public:
  VisibilityEdges();
  ~VisibilityEdges();
};
extern VisibilityEdges* g_VisibilityEdges;
