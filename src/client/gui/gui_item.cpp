/*
 * Implements the base node of the widget tree and the actions through which widgets affect each
 * other. Loading stores action targets as names only, so ResolveActionTargets must run over the
 * finished tree before ExecuteAction can reach them. Input, Show and Hide go through FireEvent,
 * which runs the actions listed for that event in order. Layout runs from parent to child, adding
 * each origin to the parent's position, and Render walks the same children to append draw
 * commands. A parent owns its children and deletes them with itself.
 */
#include "client/gui/gui_item.h"
#include "client/gui/gui_events.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/localizationmanager.h"
#include "client/sound/soundmanager.h"
#include "core/eventsystem.h"
#include "core/log.h"
#include "core/os.h"
#include "core/xmlnumbers.h"

namespace GUI {

// Indexed by the ACTION_ values, so the order must follow that enum; loading matches these names
// without regard to ASCII case.
const char* const g_ActionNames[ACTION_COUNT] = {
    "None",        "Hide",          "Show",
    "Click",       "SetForeground", "TriggerEvent",
    "Check",       "Check_WithoutActions", "Uncheck",
    "Uncheck_WithoutActions", "OpenURL", "AddChild",
    "RemoveChild", "ScrollListForward", "ScrollListBackward",
    "ScrollListHere", "PlaySound", "PauseMovie",
    "PlayMovie"};

const char* const g_ItemEventNames[ITEM_EVENT_COUNT] = {
    "OnOpen",       "OnClose",      "OnClick",      "OnHover",      "OnHoverEnd",  "OnCursorDown", "OnCursorUp",
    "OnCursorMove", "OnRClickDown", "OnScrollDown", "OnScrollUp",   "OnKeyDown",   "OnDrag"};

const char* const g_ItemTypeNames[ITEM_TYPE_COUNT] = {"Item",     "StaticImage", "Button", "Slider",     "StaticText",
                                                      "Checkbox", "Editbox",     "Movie",  "ScrollList", "ItemList"};

float Item::s_MarginX = 0.0f;
float Item::s_MarginY = 0.0f;

namespace {
uint32_t s_NextId = 0;

// The item is the sound's owner, so its sounds can be stopped with it.
void PlayWithSoundLibrary(uint32_t idHash, int32_t ownerId) {
  sHashedString id;
  id.hash = idHash;
  SoundManager::Play(id, 0, ownerId, SoundManager::sPlayParams(), nullptr);
}

PlaySoundHook s_PlaySound = &PlayWithSoundLibrary;

const char* LookupWithTables(const char* id) {
  return g_LocalizationManager ? g_LocalizationManager->GetTextForId(id) : nullptr;
}
TextLookupHook s_TextLookup = &LookupWithTables;

void FreeActions(Array<sAction*>& actions) {
  for (sAction* a : actions) delete a;
  actions.Clear();
}

Item* RootOf(Item* item) {
  while (item && item->parent) item = item->parent;
  return item;
}

// Moves the item to the end of the list it is linked in.
void MoveToEnd(Item* item) {
  LinkedList<Item>::sHead* head = item->node.head;
  if (head) item->node.LinkAtEnd(head);
}

// Re-parents the item at the end of the new parent's children; refuses cycles.
bool Reparent(Item* newParent, Item* item, const char* what) {
  // Without this check a loop in the parent chain would make RootOf and the tree walks endless.
  // With A over B over C, A under C is refused, while C directly under A is fine.
  if (item == newParent || item->IsAncestorOf(newParent)) {
    g_Logger.Printf("[Error] %s: '%s' cannot become a child of its own subtree '%s'\n", what, item->name.GetText(),
                    newParent->name.GetText());
    return false;
  }
  // List link and parent pointer change together because walks follow one and layout the other.
  // The origin is kept, so the item moves with its new parent at the next layout.
  item->node.LinkAtEnd(&newParent->children);
  item->parent = newParent;
  return true;
}
}  // namespace

// Null puts the default back, here and in the next setter, so callers of either hook need no null
// check.
void SetPlaySoundHook(PlaySoundHook hook) { s_PlaySound = hook ? hook : &PlayWithSoundLibrary; }
void SetTextLookupHook(TextLookupHook hook) { s_TextLookup = hook ? hook : &LookupWithTables; }
const char* LookupText(const char* id) { return id ? s_TextLookup(id) : nullptr; }
sWidgetActions g_WidgetActions;

bool EqualNoCase(const char* a, const char* b) {
  // Two nulls are equal, a null and a string are not. Only A to Z fold; bytes from 0x80 up must
  // match exactly.
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// Looks for single letters anywhere in the text, l before r and t before b. The text shlt gives
// SHIFT_H, LEFT and TOP; whole words mislead, as left also contains a t and sets TOP.
uint32_t ParseAlign(const char* text) {
  uint32_t flags = 0;
  if (!text) return 0;
  if (std::strstr(text, "sh")) flags |= ALIGN_SHIFT_H;
  if (std::strstr(text, "sv")) flags |= ALIGN_SHIFT_V;
  if (std::strchr(text, 'l'))
    flags |= ALIGN_LEFT;
  else if (std::strchr(text, 'r'))
    flags |= ALIGN_RIGHT;
  if (std::strchr(text, 't'))
    flags |= ALIGN_TOP;
  else if (std::strchr(text, 'b'))
    flags |= ALIGN_BOTTOM;
  if (std::strchr(text, 'i')) flags |= ALIGN_FILL;
  return flags;
}

int32_t FindEventByName(const char* name) {
  const int32_t index = GUIEvent_FromName(name);
  return index > 0 && index < GUI_EVENT_COUNT ? index : 0;
}

sEventActionBatch::~sEventActionBatch() { FreeActions(actions); }

// ---------------------------------------------------------------- actions

int32_t ExecuteAction(sAction* a) {
  if (!a) return 0;
  Item* target = a->target;
  const int32_t type = a->type;
  // These three types work from their own fields. Any other action with an unresolved target ends
  // here with 0, so the cases below can use target without a check.
  if (!target && type != ACTION_TRIGGER_EVENT && type != ACTION_OPEN_URL && type != ACTION_PLAY_SOUND) return 0;
  switch (type) {
    case ACTION_HIDE:
      target->Hide();
      return 1;
    case ACTION_SHOW:
      target->Show();
      return 1;
    case ACTION_CLICK: {
      const float x = target->position[0], y = target->position[1];
      // A click is a release at the item's centre, so a button runs its OnClick only if it is
      // visible and takes input; ending the hover keeps it from staying in the hover look.
      target->OnCursorUp(x, y);
      target->SetHovered(false, x, y);
      return 1;
    }
    case ACTION_SET_FOREGROUND:
      MoveToEnd(target);
      return 1;
    case ACTION_TRIGGER_EVENT:
      return g_EventSystem.TriggerEvent(uint32_t(a->event), a->Parameters()) ? 1 : 0;
    case ACTION_CHECK:
    case ACTION_CHECK_WITHOUT_ACTIONS:
    case ACTION_UNCHECK:
    case ACTION_UNCHECK_WITHOUT_ACTIONS:
      // Targets are found by name, so the type is checked before the cast. The comparison below
      // needs both Check values to come before both Uncheck values in the enum.
      if (target->GetType() != TYPE_CHECKBOX) return 0;
      static_cast<Checkbox*>(target)->SetState(type <= ACTION_CHECK_WITHOUT_ACTIONS ? 1 : 0,
                                               type == ACTION_CHECK || type == ACTION_UNCHECK);
      return 1;
    case ACTION_OPEN_URL:
      return a->targetName && OS_OpenURL(a->targetName) ? 1 : 0;
    case ACTION_ADD_CHILD:
      if (!a->owner || !Reparent(a->owner, target, "AddChild")) return 0;
      target->Show();
      return 1;
    case ACTION_REMOVE_CHILD: {
      if (!a->owner) return 0;
      // A removed item is not deleted: it moves to the top of the owner's tree and is hidden
      // there, so a later AddChild can still show it.
      Item* root = RootOf(a->owner);
      if (!Reparent(root, target, "RemoveChild")) return 0;
      target->Hide();
      return 1;
    }
    case ACTION_SCROLL_LIST_FORWARD:
    case ACTION_SCROLL_LIST_BACKWARD:
    case ACTION_SCROLL_LIST_HERE: {
      const int32_t t = target->GetType();
      if ((t != TYPE_SCROLL_LIST && t != TYPE_ITEM_LIST) || !g_WidgetActions.scroll) return 0;
      g_WidgetActions.scroll(target, type, a->owner);
      return 1;
    }
    case ACTION_PLAY_SOUND: {
      const uint32_t hash = Utils::HashName(a->targetName);
      s_PlaySound(hash, a->owner ? int32_t(a->owner->id) : 0);
      return 1;
    }
    case ACTION_PAUSE_MOVIE:
    case ACTION_PLAY_MOVIE:
      if (target->GetType() != TYPE_MOVIE) return 0;
      static_cast<Movie*>(target)->countdown = type == ACTION_PAUSE_MOVIE ? Movie::kPaused : 0;
      return 1;
    default:
      g_Logger.Printf("[Error] eAction type %s is not implemented!\n",
                      g_ActionNames[(type >= 0 && type < ACTION_COUNT) ? type : 0]);
      return 0;
  }
}

sAction* Item::ReadEventsFromXML(const tinyxml2::XMLElement* element) {
  sAction* action = new sAction;
  const char* typeText = element->Attribute("type");
  if (typeText) {
    for (int32_t i = 0; i < ACTION_COUNT; ++i)
      if (EqualNoCase(typeText, g_ActionNames[i])) {
        action->type = i;
        break;
      }
  }
  if (action->type == ACTION_NONE) g_Logger.Printf("[Error] Unknown eAction type %s !\n", typeText ? typeText : "");
  action->targetName = Utils::StrDup(element->Attribute("target"));
  if (action->type == ACTION_TRIGGER_EVENT) {
    // For this type the target attribute names an event, not an item, so it is looked up now and
    // ResolveTargets passes it by.
    action->event = FindEventByName(action->targetName);
    if (action->event == 0)
      g_Logger.Printf("[Error] Item::ReadEventsFromXML() : unknown event %s !\n",
                      action->targetName ? action->targetName : "");
  }
  return action;
}

void Item::ReadActionList(Item* owner, const tinyxml2::XMLElement* element, Array<sAction*>& actions) {
  if (!element) return;
  int32_t n = 0;
  // Counts every element, Action or not: an upper bound that lets one Reserve call do.
  for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) ++n;
  actions.Reserve(actions.Count() + n);
  for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (!EqualNoCase(c->Name(), "Action")) continue;
    sAction* action = ReadEventsFromXML(c);
    action->owner = owner;
    if (actions.IsFixed() && actions.Count() >= actions.Capacity()) {
      delete action;
      continue;
    }
    actions.Add(action);
  }
}

sAction* Item::CopyAction(const sAction& s) {
  sAction* a = new sAction;
  a->owner = s.owner;
  a->type = s.type;
  a->targetName = Utils::StrDup(s.targetName);
  a->target = s.target;
  a->event = s.event;
  a->sender = s.sender;
  a->x = s.x;
  a->y = s.y;
  a->value = s.value;
  return a;
}

void Item::ResolveTargets(Item* self, Array<sAction*>& actions, Item* rootA, Item* rootB) {
  for (sAction* a : actions) {
    if (!a->targetName || a->type == ACTION_TRIGGER_EVENT || a->type == ACTION_OPEN_URL ||
        a->type == ACTION_PLAY_SOUND)
      continue;
    const uint32_t hash = Utils::HashName(a->targetName);
    // The item's own subtree is searched first, then rootA, then rootB, so a panel's own Ok child
    // beats one of the same name elsewhere. FindChildByHash does not test the item it starts from.
    // A failed search clears target, and ExecuteAction then skips the action.
    Item* found = self->FindChildByHash(hash);
    if (!found && rootA) found = rootA->FindChildByHash(hash);
    if (!found && rootB) found = rootB->FindChildByHash(hash);
    a->target = found;
    if (!found)
      OS_ERRORBOX(g_Logger.Printf("[Error] '%s' is referencing non-existent item '%s' through an action !\n",
                                  self->name.GetText(), a->targetName));
  }
}

// ---------------------------------------------------------------- item

Item::Item() : node(this), id(++s_NextId) {}

// Deleting a child runs its own Unlink, which takes it off this list; that is what ends the loop.
Item::~Item() {
  Utils::DeleteArrayAndNull(tooltip);
  while (Item* child = children.FirstOwner()) delete child;
  for (sItemEvent& e : events) FreeActions(e.actions);
  node.Unlink();
}

// Expects a freshly made copy: actions, keys and children are appended to what it has. Its id
// stays its own and its parent is left to the caller. Children go through the virtual Clone, so a
// widget is copied as its own type.
void Item::CopyBaseTo(Item* copy) const {
  copy->name = name;
  copy->SetTooltip(tooltip);
  copy->hidden = hidden;
  copy->acceptInput = acceptInput;
  copy->ignoreFocus = ignoreFocus;
  copy->clipChildren = clipChildren;
  copy->align = align;
  copy->alignOffset[0] = alignOffset[0];
  copy->alignOffset[1] = alignOffset[1];
  copy->origin[0] = origin[0];
  copy->origin[1] = origin[1];
  copy->position[0] = position[0];
  copy->position[1] = position[1];
  copy->sizeX = sizeX;
  copy->sizeY = sizeY;
  copy->callback = callback;
  copy->stealFocus = stealFocus;
  copy->tooltipAtOnce = tooltipAtOnce;
  for (int32_t e = 0; e < ITEM_EVENT_COUNT; ++e) {
    for (const sAction* a : events[e].actions) {
      sAction* c = CopyAction(*a);
      // An action aimed at the item itself now aims at the copy; others keep pointing at the
      // original's targets until ResolveActionTargets runs.
      if (a->targetName && name.text && std::strcmp(a->targetName, name.text) == 0) c->target = copy;
      copy->events[e].actions.Add(c);
    }
    for (int32_t k : events[e].keys) copy->events[e].keys.Add(k);
  }
  for (Item* child = FirstChild(); child; child = child->NextSibling()) {
    Item* c = child->Clone();
    c->node.LinkAtEnd(&copy->children);
    c->parent = copy;
  }
}

Item* Item::Clone() const {
  Item* copy = new Item;
  CopyBaseTo(copy);
  return copy;
}

void Item::UpdateLayout(int32_t ms) {
  if (hidden) return;
  // Origins run from the parent's centre to the item's centre, with y growing upwards. Filling
  // comes first because the edge sums below use the new size.
  if (align) {
    const float pw = parent ? float(parent->sizeX) : 0.0f;
    const float ph = parent ? float(parent->sizeY) : 0.0f;
    if (align & ALIGN_FILL) {
      sizeX = parent ? parent->sizeX : 0;
      sizeY = parent ? parent->sizeY : 0;
    }
    // A 200 wide item with offset 10 in an 800 wide parent gets 100 - 400 + 10 = -290, so its left
    // edge is at -390, 10 inside the parent's -400.
    if (align & ALIGN_LEFT)
      origin[0] = float(sizeX) / 2 - pw / 2 + alignOffset[0];
    else if (align & ALIGN_RIGHT)
      origin[0] = pw / 2 - float(sizeX) / 2 + alignOffset[0];
    if (align & ALIGN_TOP) {
      origin[1] = ph / 2 - float(sizeY) / 2 + alignOffset[1];
    } else if (align & ALIGN_BOTTOM) {
      // Under a static text the edge is taken a full height below the centre: height 40 and a
      // child of 20 give 10 - 40 = -30 instead of -10.
      const float phb = (parent && parent->GetType() == TYPE_STATIC_TEXT) ? 2 * ph : ph;
      origin[1] = float(sizeY) / 2 - phb / 2 + alignOffset[1];
    }
    // The side comes from the position before this pass, and the margin pushes outward: offset and
    // position -300 with margin 50 give -350, and 300 gives 350. This replaces any left or right
    // result.
    if (align & ALIGN_SHIFT_H) origin[0] = position[0] < 0 ? alignOffset[0] - s_MarginX : alignOffset[0] + s_MarginX;
    if (align & ALIGN_SHIFT_V) origin[1] = position[1] < 0 ? alignOffset[1] - s_MarginY : alignOffset[1] + s_MarginY;
  }
  position[0] = (parent ? parent->position[0] : 0.0f) + origin[0];
  position[1] = (parent ? parent->position[1] : 0.0f) + origin[1];
  for (Item* child = FirstChild(); child; child = child->NextSibling()) child->UpdateLayout(ms);
}

void Item::Render(Array<sDrawCommand>& list) {
  if (hidden) return;
  if (clipChildren) {
    sDrawCommand push;
    push.clip = 1;
    // The clip rectangle starts at a corner while position is the centre: 100.6 rounds to 101, and
    // a width of 51 takes off 25, giving 76.
    push.x = int32_t(std::trunc(position[0] + 0.5f)) - sizeX / 2;
    push.y = int32_t(std::trunc(position[1] + 0.5f)) - sizeY / 2;
    push.w = sizeX;
    push.h = sizeY;
    list.Add(push);
  }
  for (Item* child = FirstChild(); child; child = child->NextSibling()) child->Render(list);
  if (clipChildren) {
    sDrawCommand pop;
    pop.clip = -1;
    list.Add(pop);
  }
}

void Item::LoadFromXML(const tinyxml2::XMLElement* e) {
  if (!e) return;
  SetName(e->Attribute("name"));
  SetTooltip(e->Attribute("tooltip"));
  if (const char* o = e->Attribute("origin")) {
    // "%f %f": both numbers or neither.
    float xy[2];
    const char* p = o;
    eXmlNumber r = XMLNUMBER_READ;
    for (int32_t i = 0; i < 2 && r == XMLNUMBER_READ; ++i)
      r = Xml_ParseFloat(p, &xy[i], -kMaxOrigin, kMaxOrigin, &p);
    if (r == XMLNUMBER_READ) {
      origin[0] = xy[0];
      origin[1] = xy[1];
    } else if (Xml_IsRefused(r)) {
      Xml_ReportNumber(e, nullptr, "origin", o, r, -kMaxOrigin, kMaxOrigin);
    }
  }
  // UpdateLayout overwrites origin on aligned axes, so the loaded value is kept in alignOffset;
  // otherwise offsets would add up pass after pass.
  position[0] = alignOffset[0] = origin[0];
  position[1] = alignOffset[1] = origin[1];
  hidden = e->BoolAttribute("hidden", false);
  stealFocus = e->BoolAttribute("stealFocus", false);
  Xml_ReadInt(e, "sizeX", &sizeX, 0, kMaxSize);
  Xml_ReadInt(e, "sizeY", &sizeY, 0, kMaxSize);
  acceptInput = e->BoolAttribute("acceptInput", true);
  ignoreFocus = e->BoolAttribute("ignoreFocus", false);
  clipChildren = e->BoolAttribute("clipChildren", false);
  align = ParseAlign(e->Attribute("align"));
  for (int32_t i = 0; i < ITEM_EVENT_COUNT; ++i) {
    const tinyxml2::XMLElement* ev = e->FirstChildElement(g_ItemEventNames[i]);
    if (!ev) continue;
    if (i == EVENT_ON_KEY_DOWN) {
      // Keys are read from key0 upwards until one is missing or unreadable: key0, key1 and key3
      // give two keys. In OnKeyDown an empty list means any key.
      for (int32_t k = 0;; ++k) {
        char attr[24];
        std::snprintf(attr, sizeof(attr), "key%d", int(k));
        int32_t v = 0;
        if (Xml_ReadInt(ev, attr, &v) != XMLNUMBER_READ) break;
        events[i].keys.Add(v);
      }
    }
    ReadActionList(this, ev, events[i].actions);
  }
}

void Item::ResolveActionTargets(Item* rootA, Item* rootB) {
  for (sItemEvent& e : events) ResolveTargets(this, e.actions, rootA, rootB);
  for (Item* child = FirstChild(); child; child = child->NextSibling()) child->ResolveActionTargets(rootA, rootB);
}

void Item::Show() {
  if (!hidden) return;
  // Cleared before the actions run, so an action that shows this item again returns at once
  // instead of recursing.
  hidden = false;
  FireEvent(EVENT_ON_OPEN, position[0], position[1]);
  OnShown();
  NotifyVisibilityChange(true);
}

void Item::Hide() {
  if (hidden) return;
  hidden = true;
  FireEvent(EVENT_ON_CLOSE, position[0], position[1]);
  OnHidden();
  NotifyVisibilityChange(false);
}

void Item::SetVisible(bool visible) {
  if (visible)
    Show();
  else
    Hide();
}

void Item::SetHovered(bool hovered, float x, float y) {
  if (acceptInput) FireEvent(hovered ? EVENT_ON_HOVER : EVENT_ON_HOVER_END, x, y);
}
void Item::OnCursorMove(float x, float y) {
  if (acceptInput) FireEvent(EVENT_ON_CURSOR_MOVE, x, y);
}
void Item::OnCursorDown(float x, float y, int32_t button) {
  if (!acceptInput) return;
  if (button == 1)
    FireEvent(EVENT_ON_CURSOR_DOWN, x, y);
  else if (button == 2)
    FireEvent(EVENT_ON_RCLICK_DOWN, x, y);
}
void Item::OnCursorUp(float x, float y) {
  if (acceptInput) FireEvent(EVENT_ON_CURSOR_UP, x, y);
}
void Item::OnScrollDown() {
  if (acceptInput) FireEvent(EVENT_ON_SCROLL_DOWN, position[0], position[1]);
}
void Item::OnScrollUp() {
  if (acceptInput) FireEvent(EVENT_ON_SCROLL_UP, position[0], position[1]);
}
void Item::OnKeyDown(int32_t key) {
  if (!acceptInput) return;
  const Array<int32_t>& keys = events[EVENT_ON_KEY_DOWN].keys;
  if (keys.IsEmpty() || keys.Find(key) >= 0) FireEvent(EVENT_ON_KEY_DOWN, position[0], position[1]);
}
void Item::OnDrag(float x, float y) {
  if (acceptInput) FireEvent(EVENT_ON_DRAG, x, y);
}

// The rectangle first: most items a hover test visits miss the cursor, and
// the transparency test reads the whole event table.
bool Item::ContainsPointLocal(float x, float y) const {
  if (hidden) return false;
  const int32_t hx = sizeX / 2, hy = sizeY / 2;
  const bool inside = origin[0] - hx <= x && x <= origin[0] + hx && origin[1] - hy <= y && y <= origin[1] + hy;
  return inside && !IsInputTransparent();
}

bool Item::ContainsPoint(float x, float y) const {
  if (hidden) return false;
  const int32_t hx = sizeX / 2, hy = sizeY / 2;
  const bool inside =
      position[0] - hx <= x && x <= position[0] + hx && position[1] - hy <= y && y <= position[1] + hy;
  return inside && !IsInputTransparent();
}

bool Item::HitTestTree(float x, float y) const {
  // Children are tried even when the point misses this item, since a child may reach beyond its
  // parent's rectangle.
  if (ContainsPoint(x, y)) return true;
  for (const Item* child = FirstChild(); child; child = child->NextSibling())
    if (child->HitTestTree(x, y)) return true;
  return false;
}

void Item::SetCallback(const sCallback& cb, bool recursive) {
  callback = cb;
  if (recursive)
    for (Item* child = FirstChild(); child; child = child->NextSibling()) child->SetCallback(cb, true);
}

void Item::SetTooltip(const char* text) {
  Utils::DeleteArrayAndNull(tooltip);
  tooltip = Utils::StrDup(text);
}

void Item::SetName(const char* text) { name.Set(text, true); }

// Returns the last action's result, or 0 when there are none. Sender and point are written into
// each action just before it runs, so they describe this firing.
int32_t Item::FireEvent(int32_t event, float x, float y) {
  int32_t result = 0;
  Array<sAction*>& actions = events[event].actions;
  // An action may re-parent or delete nothing of ours, but may add actions: index each time.
  for (int32_t i = 0; i < actions.Count(); ++i) {
    sAction* a = actions[i];
    a->sender = this;
    a->x = x;
    a->y = y;
    result = ExecuteAction(a);
  }
  return result;
}

Item* Item::FindChildByHash(uint32_t hash) const {
  // Hash 0 is treated as no name. The search is depth first and the first match wins, so a
  // grandchild under the first child beats the second child.
  if (hash == 0) return nullptr;
  for (Item* child = FirstChild(); child; child = child->NextSibling()) {
    if (child->name.hash == hash) return child;
    if (Item* found = child->FindChildByHash(hash)) return found;
  }
  return nullptr;
}

bool Item::IsAncestorOf(const Item* item) const {
  if (!item) return false;
  for (const Item* p = item->parent; p; p = p->parent)
    if (p == this) return true;
  return false;
}

bool Item::AddChild(Item* item) { return item && Reparent(this, item, "Item::AddChild"); }

// Walks all descendants, even those hidden themselves, and calls only the hooks: the OnOpen and
// OnClose actions run for the item shown or hidden, not for its children.
void Item::NotifyVisibilityChange(bool shown) {
  for (Item* child = FirstChild(); child; child = child->NextSibling()) {
    if (shown)
      child->OnShown();
    else
      child->OnHidden();
    child->NotifyVisibilityChange(shown);
  }
}

bool Item::HasActions() const {
  for (const sItemEvent& e : events)
    if (!e.actions.IsEmpty()) return true;
  return false;
}

bool Item::IsInputTransparent() const {
  // stealFocus wins over everything, even a zero size. A plain image lets the cursor through until
  // it gets a tooltip or an action; a sized button blocks it unless ignoreFocus is set.
  if (stealFocus) return false;
  if (ignoreFocus || sizeX == 0 || sizeY == 0) return true;
  const int32_t t = GetType();
  return !tooltip && !HasActions() && (t == TYPE_ITEM || t == TYPE_STATIC_IMAGE || t == TYPE_STATIC_TEXT || t == TYPE_MOVIE);
}

Item* Item::GetTopAncestor() { return RootOf(this); }

// Grows box, held as left, bottom, right, top, so the caller must set its start values; the item
// itself is not counted. Origins are summed from x and y instead of reading position. A child at
// origin 10 and 40 wide under x 0 covers -10 to 30.
void ShownExtent(const Item* item, float x, float y, float box[4]) {
  for (const Item* child = item->FirstChild(); child; child = child->NextSibling()) {
    if (child->hidden) continue;
    const float cx = x + child->origin[0], cy = y + child->origin[1];
    if (child->sizeX > 0 && child->sizeY > 0) {
      box[0] = std::min(box[0], cx - float(child->sizeX) * 0.5f);
      box[1] = std::min(box[1], cy - float(child->sizeY) * 0.5f);
      box[2] = std::max(box[2], cx + float(child->sizeX) * 0.5f);
      box[3] = std::max(box[3], cy + float(child->sizeY) * 0.5f);
    }
    ShownExtent(child, cx, cy, box);
  }
}

Item* Item::CloneAndResolve() const {
  Item* clone = Clone();
  Item* top = parent ? const_cast<Item*>(this)->GetTopAncestor() : nullptr;
  if (!top) {
    g_Logger.Printf("[Warning] Item::CloneAndResolve() '%s' has no parent: targets resolved inside the clone only\n",
                    name.GetText());
    top = clone;
  }
  // The clone has no parent yet, so its targets are sought inside it first and then in the
  // original's tree. The caller receives it unlinked and has to place or delete it.
  clone->ResolveActionTargets(clone, top);
  return clone;
}

}  // namespace GUI
