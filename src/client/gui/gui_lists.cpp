/*
 * Two scrolling containers: an item list scrolled by a knob or by timed steps, and a scroll list
 * that is dragged, flicked and then snapped to an item. Both remember a base position per child,
 * taken by RefreshItems at the first layout with children. Input handlers and scroll actions
 * mostly set state such as the scroll value, the drag points or the animation's ends; UpdateLayout
 * turns that state into child origins and shows or hides the children it moves. The y axis points
 * up, so vertical cases have their signs reversed against horizontal ones.
 */
#include "client/gui/gui_lists.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>

#include "client/render/renderinstance.h"
#include "core/xmlnumbers.h"
#include "platform/inputqueue.h"

namespace GUI {

namespace {
// A size of 0 counts as unbounded on that axis.
constexpr float kUnbounded = 99999999.0f;
float HalfOrUnbounded(int32_t size) { return size == 0 ? kUnbounded : float(size) / 2; }

// Eases out: callers pass the share of time done minus 1 and add 1 to the result. At half time,
// -0.5 gives -0.03125, so 0.96875 of the way is already covered; at the end, 0 gives exactly 1.
float Pow5(float p) { return p * p * p * p * p; }

// Gives the child count when the item is null or not a child, so ScrollToItem then works from the
// place just past the last child.
int32_t IndexOf(const Item* list, const Item* item) {
  int32_t i = 0;
  for (const Item* c = list->FirstChild(); c; c = c->NextSibling(), ++i)
    if (c == item) return i;
  return i;
}

float SizeAlong(const Item* item, int32_t direction) {
  return item ? float(direction == 0 ? item->sizeX : item->sizeY) : 0.0f;
}

float DistanceSq(const float* a, sPoint2 b) {
  const float dx = a[0] - b.x, dy = a[1] - b.y;
  return dx * dx + dy * dy;
}

// Null when every child is hidden. On equal distances the earlier child wins.
Item* NearestShownChild(const Item* list, sPoint2 to) {
  Item* best = nullptr;
  float bestD = 0.0f;
  for (Item* c = list->FirstChild(); c; c = c->NextSibling()) {
    if (c->hidden) continue;
    const float d = DistanceSq(c->origin, to);
    if (!best || d < bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

Item* LastChild(const Item* list) { return list->children.last ? list->children.last->owner : nullptr; }

// The scroll actions of the GUI data.
void ScrollAction(Item* list, int32_t type, Item* owner) {
  // The type is checked before each downcast; other kinds of item ignore the action. A scroll list
  // knows no "here" action, so that one does nothing to it.
  if (list->GetType() == TYPE_ITEM_LIST) {
    ItemList* l = static_cast<ItemList*>(list);
    if (type == ACTION_SCROLL_LIST_FORWARD)
      l->Step(1);
    else if (type == ACTION_SCROLL_LIST_BACKWARD)
      l->Step(-1);
    else if (type == ACTION_SCROLL_LIST_HERE)
      l->ScrollToItem(owner);
  } else if (list->GetType() == TYPE_SCROLL_LIST) {
    ScrollList* l = static_cast<ScrollList*>(list);
    if (type == ACTION_SCROLL_LIST_FORWARD)
      l->ScrollForward();
    else if (type == ACTION_SCROLL_LIST_BACKWARD)
      l->ScrollBackward();
  }
}

// Its constructor installs the handler during static initialisation, so no explicit setup call is
// needed.
struct RegisterScrollActions {
  RegisterScrollActions() { g_WidgetActions.scroll = ScrollAction; }
} s_RegisterScrollActions;
}  // namespace

// Only the first letter counts: x or X gives 0 (horizontal), while anything else, a missing
// attribute included, gives 1 (vertical).
int32_t ParseListDirection(const char* text) { return text && (text[0] == 'x' || text[0] == 'X') ? 0 : 1; }

// Works from the child's origin rather than its position, so it is right as soon as an origin has
// been changed. With a list 100 high and a child 20 high, an offset of 59 still shows the child
// and 60 hides it.
void UpdateChildVisibility(const Item* list, Item* child) {
  const float cx = list->position[0] + child->origin[0], cy = list->position[1] + child->origin[1];
  const float chx = float(child->sizeX) / 2, chy = float(child->sizeY) / 2;
  const float lhx = HalfOrUnbounded(list->sizeX), lhy = HalfOrUnbounded(list->sizeY);
  const float lx = list->position[0], ly = list->position[1];
  // Touching edges do not overlap.
  const bool overlaps = cx - chx < lx + lhx && lx - lhx < cx + chx && cy - chy < ly + lhy && ly - lhy < cy + chy;
  if (overlaps)
    child->Show();
  else
    child->Hide();
}

// ---------------------------------------------------------------- item list

ItemList::~ItemList() { delete knob; }

Item* ItemList::Clone() const {
  ItemList* copy = new ItemList;
  CopyBaseTo(copy);
  copy->direction = direction;
  for (const sPoint2& p : basePositions) copy->basePositions.Add(p);
  copy->grabOffset[0] = grabOffset[0];
  copy->grabOffset[1] = grabOffset[1];
  copy->scroll = scroll;
  copy->scrollMax = scrollMax;
  copy->animTime = animTime;
  copy->animFrom = animFrom;
  copy->animTo = animTo;
  // The base copy handles the children, but the knob is not one of them, so it is cloned here and
  // given the copy as its parent.
  if (knob) {
    copy->knob = static_cast<Button*>(knob->Clone());
    copy->knob->parent = copy;
  }
  return copy;
}

void ItemList::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  direction = ParseListDirection(e->Attribute("direction"));
  // Frees the knob of an earlier load. The new one is owned through this pointer and never linked
  // among the children, so layout, drawing, input and target resolution must each be passed on to
  // it by hand.
  delete knob;
  knob = new Button;
  knob->parent = this;
  knob->LoadFromXML(e->FirstChildElement("ButtonGraphics"));
}

void ItemList::ResolveActionTargets(Item* rootA, Item* rootB) {
  Item::ResolveActionTargets(rootA, rootB);
  if (!knob) return;
  knob->ResolveActionTargets(rootA, rootB);
  for (StaticText* t : knob->texts)
    if (t) t->ResolveActionTargets(rootA, rootB);
}

float ItemList::KnobLength() const { return knob ? SizeAlong(knob, direction) : 0.0f; }

// Call it with the children at their unscrolled places: their present origins become the bases and
// the scroll restarts at 0. Hidden children count too, since those scrolled out of view are
// hidden.
void ItemList::RefreshItems() {
  basePositions.Clear();
  int32_t n = 0;
  for (Item* c = FirstChild(); c; c = c->NextSibling(), ++n) basePositions.Add(sPoint2{c->origin[0], c->origin[1]});
  if (!knob) return;
  if (n == 0) {
    knob->Hide();
    return;
  }
  const float L = Length();
  // The first child's size stands for all of them when the content is measured.
  const float c = SizeAlong(FirstChild(), direction);
  const float content = float(n) * c;
  // The knob gives up one unit of length for each unit of overflow. With a list of 100 and 7
  // children of 20, the content is 140, the knob 60 and scrollMax 40, equal to the knob's travel.
  // With 10 children this would be 0, so half a child, 10, is used instead.
  const float free = 2 * L - content;
  const float shortest = std::trunc(c / 2);
  const float length = free < shortest ? shortest : (free > L ? L : free);
  int32_t w = knob->sizeX, h = knob->sizeY;
  (direction == 0 ? w : h) = int32_t(length);
  // The sprites keep their own size, so the knob's new one has to be written to each and marked as
  // changed.
  for (RenderInstance2D* sprite : knob->sprites) {
    if (!sprite) continue;
    sprite->width = float(w);
    sprite->height = float(h);
    sprite->dirty = 1;
  }
  knob->sizeX = w;
  knob->sizeY = h;
  scroll = 0.0f;
  scrollMax = content - L;
  if (scrollMax > 0.0f)
    knob->Show();
  else
    knob->Hide();
}

void ItemList::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item* first = FirstChild();
  if (first && basePositions.IsEmpty()) RefreshItems();
  if (!first || basePositions.IsEmpty()) {
    Item::UpdateLayout(ms);
    return;
  }
  // The eased animation; a drag on the knob takes over.
  if (!knob || knob->hidden || knob->state == Button::STATE_PRESSED) {
    // With no shown knob there is nothing to scroll, so a requested step is dropped here as well.
    animTime = 0;
  } else if (animTime > 0) {
    animTime -= ms;
    if (animTime < 1) animTime = 0;
    // Runs from -1 to 0 as animTime counts down, so the last step lands exactly on animTo.
    const float p = float(kAnimMs - animTime) / float(kAnimMs) - 1.0f;
    scroll = (Pow5(p) + 1.0f) * (animTo - animFrom) + animFrom;
    // Step and ScrollToItem do not limit their targets; the ends are enforced here, and reaching
    // one ends the animation.
    if (scroll < 0.0f) {
      scroll = 0.0f;
      animTime = 0;
    } else if (scroll > scrollMax) {
      scroll = scrollMax;
      animTime = 0;
    }
  }
  // The knob stands for the scroll (a vertical list starts at the top).
  if (knob && !knob->hidden && scrollMax > 0.0f) {
    // Half the knob's travel, which is centred on the list. With a list of 100, a knob of 60 and a
    // scroll of 10 out of 40, e is 20 and f is 0.25; a vertical list turns that into 0.75 and puts
    // the knob at +10, above the middle.
    const float e = (Length() - KnobLength()) / 2;
    float f = scroll / scrollMax;
    if (direction != 0) f = 1.0f - f;
    knob->origin[direction == 0 ? 0 : 1] = 2 * e * f - e;
  }
  // The children shifted.
  const float ox = direction == 0 ? -scroll : 0.0f;
  const float oy = direction == 0 ? 0.0f : scroll;
  int32_t i = 0;
  // Bases are matched to children by order. Children beyond the last base keep their origin until
  // RefreshItems runs again.
  for (Item* c = first; c && i < basePositions.Count(); c = c->NextSibling(), ++i) {
    c->origin[0] = basePositions[i].x + ox;
    c->origin[1] = basePositions[i].y + oy;
    UpdateChildVisibility(this, c);
  }
  Item::UpdateLayout(ms);
  if (knob) knob->UpdateLayout(ms);
}

void ItemList::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (knob) knob->Render(list);
  Item::Render(list);
}

void ItemList::SetHovered(bool hovered, float x, float y) {
  Item::SetHovered(hovered, x, y);
  // A pressed knob is not told that the hover ended, as a drag may carry the cursor off it.
  if (knob && (hovered || knob->state != Button::STATE_PRESSED)) knob->SetHovered(hovered, x, y);
}

void ItemList::OnCursorDown(float x, float y, int32_t button) {
  const bool onKnob = knob && knob->ContainsPoint(x, y);
  Item::OnCursorDown(x, y, button);
  if (!knob) return;
  knob->OnCursorDown(x, y, button);
  // Where the knob was gripped, measured from its centre. OnCursorMove subtracts it, so the knob
  // does not jump to centre itself on the cursor.
  grabOffset[0] = x - knob->position[0];
  grabOffset[1] = y - knob->position[1];
  if (knob->state == Button::STATE_PRESSED && !onKnob) OnCursorMove(x, y);
}

void ItemList::OnCursorUp(float x, float y) {
  Item::OnCursorUp(x, y);
  if (knob) knob->OnCursorUp(x, y);
}

void ItemList::OnCursorMove(float x, float y) {
  // Without a held knob the base handler is not reached either.
  if (!knob || !knob->pressedFlag || !acceptInput) return;
  const float e = (Length() - KnobLength()) / 2;
  // A knob as long as the list has nowhere to go.
  if (e > 0.0f) {
    const int32_t a = direction == 0 ? 0 : 1;
    const float cursor = a == 0 ? x : y;
    // The inverse of the knob placement in UpdateLayout. With e at 20, a knob centre wanted at +10
    // gives 30 / 40 = 0.75; a vertical list turns that into 0.25, and a scrollMax of 40 yields a
    // scroll of 10.
    float t = (cursor - position[a] - grabOffset[a] + e) / (2 * e);
    if (direction != 0) t = 1.0f - t;
    float s = scrollMax * t;
    if (s > scrollMax) s = scrollMax;
    if (s < 0.0f) s = 0.0f;
    scroll = s;
  }
  Item::OnCursorMove(x, y);
}

// Only the knob counts as the list's own area, edges included. This test uses origins,
// ContainsPoint the laid-out positions. Halves are whole numbers: a width of 15 reaches 7 to each
// side.
bool ItemList::ContainsPointLocal(float x, float y) const {
  if (hidden || !knob || knob->hidden || IsInputTransparent()) return false;
  const float hx = float(knob->sizeX / 2), hy = float(knob->sizeY / 2);
  const float cx = origin[0] + knob->origin[0], cy = origin[1] + knob->origin[1];
  return cx - hx <= x && x <= cx + hx && cy - hy <= y && y <= cy + hy;
}

bool ItemList::ContainsPoint(float x, float y) const {
  if (hidden || !knob || knob->hidden || IsInputTransparent()) return false;
  const float hx = float(knob->sizeX / 2), hy = float(knob->sizeY / 2);
  const float cx = knob->position[0], cy = knob->position[1];
  return cx - hx <= x && x <= cx + hx && cy - hy <= y && y <= cy + hy;
}

void ItemList::Step(int32_t sign) {
  const float step = SizeAlong(FirstChild(), direction);
  // Steps made during an animation add up: with children of 20, a second step taken at scroll 5 on
  // the way to 20 aims at 40, still moving on from 5.
  const float from = animTime > 0 ? animTo : scroll;
  animFrom = scroll;
  animTo = from + float(sign) * step;
  animTime = kAnimMs;
}

void ItemList::ScrollToItem(const Item* item) {
  if (animTime > 0) return;
  const int32_t index = IndexOf(this, item);
  if (item && item->parent == this) {
    // Inside the list but for a 4-unit margin: already in view.
    const float cx = position[0] + item->origin[0], cy = position[1] + item->origin[1];
    // Shrinking the item's half size by 4 lets it stick out by up to 4 units and still count as in
    // view.
    const float hx = float(item->sizeX) / 2 - 4, hy = float(item->sizeY) / 2 - 4;
    const float lhx = HalfOrUnbounded(sizeX), lhy = HalfOrUnbounded(sizeY);
    if (cx - hx >= position[0] - lhx && cx + hx <= position[0] + lhx && cy - hy >= position[1] - lhy &&
        cy + hy <= position[1] + lhy)
      return;
  }
  const float s = SizeAlong(FirstChild(), direction);
  const float at = float(index) * s;
  animFrom = scroll;
  // Scrolling by index times size puts the item in the first place. Going forward, two children
  // are left ahead of it: with size 20 and index 6, a scroll of 0 aims at 80, while a scroll of
  // 160 goes back to 120.
  animTo = scroll < at ? at - 2 * s : at;
  animTime = kAnimMs;
}

// ---------------------------------------------------------------- scroll list

Item* ScrollList::Clone() const {
  // Bases, anchors and motion are not copied; the empty bases make the copy's first layout call
  // RefreshItems.
  ScrollList* copy = new ScrollList;
  CopyBaseTo(copy);
  copy->direction = direction;
  copy->singleItemScroll = singleItemScroll;
  copy->impulseMultiplier = impulseMultiplier;
  return copy;
}

void ScrollList::LoadFromXML(const tinyxml2::XMLElement* e) {
  Item::LoadFromXML(e);
  if (!e) return;
  direction = ParseListDirection(e->Attribute("direction"));
  singleItemScroll = e->BoolAttribute("singleItemScroll", false);
  Xml_ReadFloat(e, "impulseMultiplier", &impulseMultiplier);
}

// Drag and animation offsets are added to these bases, so they must be taken again whenever a
// motion starts from where the content now stands.
void ScrollList::TakeBasePositions() {
  int32_t i = 0;
  for (Item* c = FirstChild(); c; c = c->NextSibling(), ++i) {
    if (i < basePositions.Count())
      basePositions[i] = sPoint2{c->origin[0], c->origin[1]};
    else
      basePositions.Add(sPoint2{c->origin[0], c->origin[1]});
  }
}

void ScrollList::RefreshItems() {
  animating = false;
  basePositions.Clear();
  TakeBasePositions();
  Item* first = FirstChild();
  if (!first) return;
  // The anchor is where a snapped item comes to rest; endAnchor becomes the place of the last
  // shown child that has a hidden one or none after it.
  anchor = endAnchor = sPoint2{first->origin[0], first->origin[1]};
  for (Item* c = first; c; c = c->NextSibling()) {
    Item* next = c->NextSibling();
    if (!c->hidden && (!next || next->hidden)) endAnchor = sPoint2{c->origin[0], c->origin[1]};
  }
  Item* last = first;
  while (last->NextSibling() && !last->NextSibling()->hidden) last = last->NextSibling();
  // The limits of travel, from the first child to the end of the shown run that follows it. With
  // children at 0, 20, 40, 60 and 80 and the last two hidden, they are 0 and 40: the first child
  // may not rest right of 0, nor the last left of 40.
  boundsMin = sPoint2{std::fmin(first->origin[0], last->origin[0]), std::fmin(first->origin[1], last->origin[1])};
  boundsMax = sPoint2{std::fmax(first->origin[0], last->origin[0]), std::fmax(first->origin[1], last->origin[1])};
}

void ScrollList::UpdateLayout(int32_t ms) {
  if (hidden) return;
  Item* first = FirstChild();
  if (first && basePositions.IsEmpty()) RefreshItems();
  if (!first || basePositions.IsEmpty()) {
    Item::UpdateLayout(ms);
    return;
  }
  // A running animation moves the content towards its end.
  bool animated = false;
  if (animating) {
    // Kept apart from animating, which is cleared on the last frame although that frame's offset
    // must still be applied.
    animated = true;
    animElapsed += float(ms);
    if (animElapsed > animDuration) {
      animElapsed = animDuration;
      animating = false;
    }
    // A duration of 0, which Flick's scaling can produce, counts as finished instead of dividing
    // by zero.
    const float q = (animDuration > 0.0f ? animElapsed / animDuration : 1.0f) - 1.0f;
    const float k = Pow5(q) + 1.0f;
    animOffset = sPoint2{k * (animTo.x - animFrom.x) + animFrom.x, k * (animTo.y - animFrom.y) + animFrom.y};
  }
  // Moving content starts from its base; idle content keeps what was done to it.
  int32_t i = 0;
  for (Item* c = first; c; c = c->NextSibling(), ++i) {
    if (i >= basePositions.Count()) basePositions.Add(sPoint2{c->origin[0], c->origin[1]});
    // The origins left by the last moving frame become the bases on the next idle one, so a
    // finished offset is not added twice.
    if (dragging || animated) {
      c->origin[0] = basePositions[i].x;
      c->origin[1] = basePositions[i].y;
    } else {
      basePositions[i] = sPoint2{c->origin[0], c->origin[1]};
    }
  }
  // Pulled past an end, the content follows at a fifth.
  sPoint2 d{dragPos.x - pressPos.x, dragPos.y - pressPos.y};
  if (dragging) {
    const Item* last = LastChild(this);
    float ex = 0.0f, ey = 0.0f;
    // ex is the overshoot with its sign turned, so adding a share of it shortens the pull: 50
    // units past an end show as 10. The first child is held against the near end, the last against
    // the far one.
    if (boundsMin.x < first->origin[0] + d.x)
      ex = boundsMin.x - (first->origin[0] + d.x);
    else if (boundsMax.x > last->origin[0] + d.x)
      ex = boundsMax.x - (last->origin[0] + d.x);
    // Since y points up, the first child rests at the maximum here and the last at the minimum.
    if (boundsMax.y > first->origin[1] + d.y)
      ey = boundsMax.y - (first->origin[1] + d.y);
    else if (boundsMin.y < last->origin[1] + d.y)
      ey = boundsMin.y - (last->origin[1] + d.y);
    d.x += kResistance * ex;
    d.y += kResistance * ey;
  }
  // The content's offset along the list: the animation plus the drag.
  sPoint2 offset;
  if (direction == 0)
    offset.x = (animated ? animOffset.x : 0.0f) + (dragging ? d.x : 0.0f);
  else
    offset.y = (animated ? animOffset.y : 0.0f) + (dragging ? d.y : 0.0f);
  // Without an offset no child's visibility is touched, so it stays as the last movement left it.
  if (offset.x != 0.0f || offset.y != 0.0f) {
    for (Item* c = first; c; c = c->NextSibling()) {
      c->origin[0] += offset.x;
      c->origin[1] += offset.y;
      UpdateChildVisibility(this, c);
    }
  }
  // At rest, the list snaps to an item.
  if (!dragging && !animated) Snap();
  Item::UpdateLayout(ms);
}

// The target is an offset from the bases, not a position. The duration is set anew each time
// because Flick may have shortened it.
void ScrollList::StartAnimation(sPoint2 to) {
  animating = true;
  animElapsed = 0.0f;
  animDuration = kAnimMs;
  animFrom = sPoint2{};
  animTo = to;
}

void ScrollList::Snap() {
  // With the anchor at 0 and children 20 apart, a first child at -7 is pulled back by 7; at -13
  // the second, at 7, is nearer and is drawn in instead.
  Item* s = NearestShownChild(this, anchor);
  sPoint2 aim = anchor;
  Item* last = LastChild(this);
  if (last && !last->hidden && (endAnchor.x != anchor.x || endAnchor.y != anchor.y)) {
    // Content pulled past its far end is settled by its last child, which goes to endAnchor.
    if (last->origin[0] < boundsMax.x || last->origin[1] > boundsMin.y) {
      s = last;
      aim = endAnchor;
    }
  }
  if (!s) return;
  const sPoint2 to{aim.x - s->origin[0], aim.y - s->origin[1]};
  // The threshold keeps rounding remainders from starting a new animation on every idle frame.
  if (std::sqrt(to.x * to.x + to.y * to.y) > kEpsilon) StartAnimation(to);
}

// Button 1 starts a drag even when input is not accepted, only without the event; no other button
// ever drags.
void ScrollList::OnCursorDown(float x, float y, int32_t button) {
  if (acceptInput) {
    if (button == 1) {
      FireEvent(EVENT_ON_CURSOR_DOWN, x, y);
    } else {
      if (button == 2) FireEvent(EVENT_ON_RCLICK_DOWN, x, y);
      return;
    }
  } else if (button != 1) {
    return;
  }
  pressPos = dragPos = sPoint2{x, y};
  dragging = true;
  animating = false;
  // Taken in mid-flight if need be, so content caught during an animation stays where it was
  // caught.
  TakeBasePositions();
}

void ScrollList::OnDrag(float x, float y) {
  Item::OnDrag(x, y);
  dragPos = sPoint2{x, y};
}

void ScrollList::OnCursorUp(float x, float y) {
  Item::OnCursorUp(x, y);
  pressPos = dragPos;
  dragging = false;
  // Must come before Flick, whose animation is measured from the origins at release.
  TakeBasePositions();
  Flick(sPoint2{-g_InputState.releaseVelocity[1][0], -g_InputState.releaseVelocity[1][1]});
}

void ScrollList::Flick(sPoint2 v) {
  Item* first = FirstChild();
  Item* last = LastChild(this);
  if (!first) return;
  // Too slow: the snap settles it.
  if (std::sqrt(v.x * v.x + v.y * v.y) < 0.01f) return;
  // Beyond an end the snap brings it back.
  if (first->origin[0] > boundsMin.x || last->origin[0] < boundsMax.x || first->origin[1] < boundsMax.y ||
      last->origin[1] > boundsMin.y)
    return;
  // A flick starts an animation; its end is set below.
  StartAnimation(sPoint2{});
  // The item nearest the anchor, and the one the flick moves onto.
  Item* nearest = NearestShownChild(this, anchor);
  // With every child hidden, the first one stands in.
  if (!nearest) nearest = first;
  Item* firstShown = first;
  for (Item* c = first; c; c = c->NextSibling())
    if (!c->hidden) {
      firstShown = c;
      break;
    }
  Item* next = firstShown->NextSibling() ? firstShown->NextSibling() : firstShown;
  // Back means towards earlier items: the content moves right in a horizontal list and down in a
  // vertical one.
  const bool back = direction == 0 ? v.x >= 0.0f : v.y <= 0.0f;
  const Item* target = back ? firstShown : next;
  // The offset that brings the target onto the anchor. With the anchor at 0 and shown items at -7
  // and 13, a flick back gives 7 and a flick forward -13.
  const sPoint2 one{anchor.x - target->origin[0], anchor.y - target->origin[1]};
  // One item per flick: onto that one.
  if (singleItemScroll) {
    animTo = one;
    return;
  }
  const float w = first->sizeX != 0 ? float(first->sizeX) : 1.0f;
  const float h = first->sizeY != 0 ? float(first->sizeY) : 1.0f;
  float ix = v.x * impulseMultiplier + (anchor.x - nearest->origin[0]);
  float iy = v.y * impulseMultiplier + (anchor.y - nearest->origin[1]);
  // A flick overshoots an end by a sixth of a child at most, over a shorter time.
  if (direction == 0) {
    // A flick too weak to carry the content one item still moves it by one.
    if (std::fabs(one.x) > std::fabs(ix)) {
      animTo = one;
      return;
    }
    if (first->origin[0] + ix > boundsMin.x) {
      // With the first child at -30, its limit at 0, a width of 60 and ix of 90, the travel is cut
      // to 40: it stops 10 past the end and the snap returns it. The duration is scaled by 40/90
      // to keep the pace.
      const float shorter = boundsMin.x - first->origin[0] + std::trunc(w / 6);
      if (ix != 0.0f) animDuration *= std::fabs(shorter / ix);
      ix = shorter;
    }
    if (last->origin[0] + ix < boundsMax.x) {
      const float shorter = boundsMax.x - last->origin[0] - std::trunc(w / 6);
      if (ix != 0.0f) animDuration *= std::fabs(shorter / ix);
      ix = shorter;
    }
  } else {
    if (std::fabs(one.y) > std::fabs(iy)) {
      animTo = one;
      return;
    }
    // The same limits with the signs reversed: the first child may not sink below the maximum, nor
    // the last rise above the minimum.
    if (first->origin[1] + iy < boundsMax.y) {
      const float shorter = boundsMax.y - first->origin[1] - std::trunc(h / 6);
      if (iy != 0.0f) animDuration *= std::fabs(shorter / iy);
      iy = shorter;
    }
    if (last->origin[1] + iy > boundsMin.y) {
      const float shorter = boundsMin.y - last->origin[1] + std::trunc(h / 6);
      if (iy != 0.0f) animDuration *= std::fabs(shorter / iy);
      iy = shorter;
    }
  }
  // Both parts are set, but UpdateLayout uses only the one along the list.
  animTo = sPoint2{ix, iy};
}

void ScrollList::ScrollForward() {
  const Item* first = FirstChild();
  const sPoint2 step = direction == 0 ? sPoint2{SizeAlong(first, 0), 0.0f} : sPoint2{0.0f, -SizeAlong(first, 1)};
  // During an animation the new step continues from the old target, as both are offsets from the
  // same bases. There is no end check; the snap settles any excess.
  const sPoint2 from = animating ? animTo : sPoint2{};
  StartAnimation(sPoint2{from.x - step.x, from.y - step.y});
  // Has to follow StartAnimation, which resets animFrom to zero.
  animFrom = from;
}

void ScrollList::ScrollBackward() {
  const Item* first = FirstChild();
  const sPoint2 step = direction == 0 ? sPoint2{SizeAlong(first, 0), 0.0f} : sPoint2{0.0f, -SizeAlong(first, 1)};
  const sPoint2 from = animating ? animTo : sPoint2{};
  StartAnimation(sPoint2{from.x + step.x, from.y + step.y});
  animFrom = from;
}

void ScrollList::OnHidden() {
  // Layout stops while the list is hidden, so the animation is put at its end and the content
  // stands at the target when it is next laid out.
  if (animating) animElapsed = animDuration;
}

}  // namespace GUI
