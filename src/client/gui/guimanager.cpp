/*
 * Builds one tree of GUI items from the configuration and the item files, feeds it the frame's
 * mouse and keyboard state, and works out where a tooltip may go. Load comes first: it creates the
 * root, without which lookups, input, layout and drawing do nothing. Coordinates are centred on
 * the screen with y upward, and SetViewport sets their range from the window's shape. The hovered,
 * pressed, clicked and tooltipClearOf pointers and the modal stack point into the tree without
 * owning anything, so an item is to be deleted through DestroyItem, which drops them first.
 */
#include "client/gui/guimanager.h"
#include "client/gui/gui_events.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_internal.h"
#include "client/gui/gui_lists.h"
#include "client/gui/gui_slider.h"
#include "client/gui/gui_widgets.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "common/mods/mods.h"
#include "core/filemanager.h"
#include "platform/inputqueue.h"
#include "core/log.h"
#include "core/os.h"
#include "core/xmlnumbers.h"

using GUI::Item;

GUIManager* g_GUIManager = nullptr;

namespace {
// The caller owns the new item. A number outside the list gives a plain Item, not null.
Item* CreateItemOfType(int32_t type) {
  switch (type) {
    case GUI::TYPE_ITEM:
      return new Item;
    case GUI::TYPE_STATIC_IMAGE:
      return new GUI::StaticImage;
    case GUI::TYPE_STATIC_TEXT:
      return new GUI::StaticText;
    case GUI::TYPE_MOVIE:
      return new GUI::Movie;
    case GUI::TYPE_BUTTON:
      return new GUI::Button;
    case GUI::TYPE_CHECKBOX:
      return new GUI::Checkbox;
    case GUI::TYPE_EDITBOX:
      return new GUI::Editbox;
    case GUI::TYPE_SLIDER:
      return new GUI::Slider;
    case GUI::TYPE_SCROLL_LIST:
      return new GUI::ScrollList;
    case GUI::TYPE_ITEM_LIST:
      return new GUI::ItemList;
    default:
      return new Item;
  }
}

// A null item gives false, so callers can pass hovered or pressed unchecked; top itself must not
// be null.
bool IsSelfOrBelow(const Item* top, const Item* item) { return item && (item == top || top->IsAncestorOf(item)); }
}  // namespace

// Appends to out and keeps what is already there. Each path is cut down to start at the folder: an
// entry "user/data/gui/a.xml" listed for "data/gui" becomes "data/gui/a.xml".
void GUI::ListDataFiles(const char* folder, const char* filter, std::vector<std::string>& out) {
  if (!g_FileManager || !folder) return;
  const std::string prefix = std::string(folder) + "/";
  Array<FileManager::sIndexEntry*> entries;
  g_FileManager->ListFiles(folder, filter, entries);
  for (FileManager::sIndexEntry* e : entries) {
    if (!e || !e->path || e->size < 0) continue;
    const char* rel = std::strstr(e->path, prefix.c_str());
    if (!rel) continue;
    const std::string path = prefix + (rel + prefix.size());
    // Copies of one file in several places shorten to the same path. It is kept once, or the file
    // would be merged more than once.
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
}

GUIManager::~GUIManager() { Clear(); }

// The pointers into the tree go before the tree does, so none is left dangling. Load calls this
// first, which makes loading a second time start from nothing.
void GUIManager::Clear() {
  hovered = nullptr;
  pressed = nullptr;
  clicked = nullptr;
  tooltipClearOf = nullptr;
  modalStack.Clear();
  delete root;
  root = nullptr;
  for (GUI::sEventActionBatch* b : batches) delete b;
  batches.Clear();
  g_EventSystem.Reset();
}

// Returns 0, or the error of the configuration, in which case there is no root. An item file that
// fails to merge does not make this fail. The configuration comes before the root because the root
// takes its size from it.
int32_t GUIManager::Load() {
  Clear();
  g_EventSystem.SetNumEvents(GUI_EVENT_COUNT);
  static const uint32_t kSubscribed[] = {75, 76, 77, 78, 79, 82, 83, 91, 92};
  for (uint32_t e : kSubscribed) g_EventSystem.RegisterConsumer(this, e);
  const int32_t error = LoadConfig();
  if (error) return error;
  root = new Item;
  root->SetName("root");
  root->sizeX = guiWidth;
  root->sizeY = guiHeight;

  std::vector<std::string> files;
  GUI::ListDataFiles("data/gui", ".xml", files);
  for (const std::string& path : files) MergeLoadFromFile(path.c_str());

  // Targets are looked up after the last file is merged, so an action may name an item from a file
  // read later than its own.
  root->ResolveActionTargets(root, root);
  BindBatchActions();
  return 0;
}

// Reads again as long as the read fails and the fallback grants another try; the last read's error
// is returned.
int32_t GUIManager::LoadConfig() {
  if (!g_FileManager) return 1;
  ModFallback fallback(kConfigPath);
  int32_t error = 0;
  while ((error = ReadConfig(fallback.FromMod())) != 0 && fallback.Refused("GUIManager::LoadConfig()")) {
  }
  return error;
}

// Returns 1 when the file does not load, 2 for a wrong root element and 3 when wholeOrNothing is
// set and a number was refused. Without wholeOrNothing a refused number does not stop the load.
int32_t GUIManager::ReadConfig(bool wholeOrNothing) {
  tinyxml2::XMLDocument doc;
  if (!g_FileManager->LoadXML(kConfigPath, &doc, false)) return 1;
  // The lines name the file read (a mod's copy, not the path that finds it).
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->GetRealPath(kConfigPath, real);
  const tinyxml2::XMLElement* e = doc.FirstChildElement("GUI");
  if (!e) {
    const tinyxml2::XMLElement* top = doc.FirstChildElement();
    // A mod's file gives way to the one below it, as the next line says.
    g_Logger.Printf("[Error] GUIManager::LoadConfig() %s has the root element <%s>, not <GUI>%s\n", real,
                    top ? top->Name() : "", wholeOrNothing ? "" : ": no GUI is loaded");
    return 2;
  }
  // The numbers go into locals first, so a file turned down with 3 leaves the members as they
  // were.
  int32_t width = configWidth, height = configHeight, tooltip = tooltipTime;
  {
    const XmlFileScope scope(real);  // which copy (install, user folder, a mod)
    Xml_ReadInt(e, "width", &width, kMinConfigSize, kMaxConfigSize);
    Xml_ReadInt(e, "height", &height, kMinConfigSize, kMaxConfigSize);
    Xml_ReadInt(e, "tooltipsTimeMsec", &tooltip, 0, kMaxTooltipTime);
    if (wholeOrNothing && scope.Refused() > 0) return 3;
  }
  configWidth = width;
  configHeight = height;
  tooltipTime = tooltip;
  // A missing colour is set to 0xFFFFFFFF; it does not keep the value of an earlier load.
  const char* text = e->Attribute("tooltipsTextColor");
  tooltipTextColor = text ? Utils::ParseHexColor(text) : 0xFFFFFFFFu;
  const char* back = e->Attribute("tooltipsBckdColor");
  tooltipBackColor = back ? Utils::ParseHexColor(back) : 0xFFFFFFFFu;
  // The GUI starts at the configured size, which makes both margins 0, until SetViewport fits it
  // to the window.
  guiWidth = configWidth;
  guiHeight = configHeight;
  ApplyGUISize();
  return 0;
}

// Returns 0 once the file's items and batches are in, and -1 when it is passed over or refused.
// The root has to exist already.
int32_t GUIManager::MergeLoadFromFile(const char* path) {
  if (!path || !g_FileManager || !root) return -1;
  // The configuration file is listed with the GUI files and is no GUI file.
  if (std::strcmp(path, kConfigPath) == 0) return -1;
  ModFallback fallback(path);
  int32_t result = 0;
  while ((result = MergeFile(path, fallback.FromMod())) != 0 &&
         fallback.Refused("GUIManager::MergeLoadFromFile()")) {
  }
  return result;
}

int32_t GUIManager::MergeFile(const char* path, bool wholeOrNothing) {
  tinyxml2::XMLDocument doc;
  if (!g_FileManager->LoadXML(path, &doc, false)) return -1;
  char real[FileManager::kMaxPathLength + 1];
  g_FileManager->GetRealPath(path, real);
  const tinyxml2::XMLElement* top = doc.FirstChildElement();
  if (!top || std::strcmp(top->Name(), "GUIItems") != 0) {
    g_Logger.Printf(
        "[Warning] GUIManager::MergeLoadFromFile(%s) root element <%s> is not <GUIItems>: skipped\n", real,
        top ? top->Name() : "");
    return -1;
  }
  // Read aside first: a refused file leaves nothing behind.
  const int32_t batchesBefore = batches.Count();
  // The items wait here with root already set as their parent. They are moved from the front of
  // this list to the end of root's children, which keeps the file's order; HitTest relies on it,
  // as later siblings lie on top.
  LinkedList<Item>::sHead items;
  bool refused = false;
  {
    const XmlFileScope scope(real);  // which copy (install, user folder, a mod)
    ReadEventActionBatches(top->FirstChildElement());
    CreateItems(top->FirstChildElement(), &items, root);
    refused = wholeOrNothing && scope.Refused() > 0;
  }
  if (refused) {
    while (Item* item = items.FirstOwner()) delete item;
    for (int32_t i = batchesBefore; i < batches.Count(); ++i) delete batches[i];
    batches.Resize(batchesBefore);
    return -1;
  }
  while (Item* item = items.FirstOwner()) item->node.LinkAtEnd(&root->children);
  g_Logger.Printf("GUIManager::MergeLoadFromFile(%s) end\n", path);
  return 0;
}

// Elements of other names are passed over, as CreateItems reads them from the same level. The
// first pass only counts, so the array is grown once for the whole file.
void GUIManager::ReadEventActionBatches(const tinyxml2::XMLElement* first) {
  int32_t n = 0;
  for (const tinyxml2::XMLElement* e = first; e; e = e->NextSiblingElement())
    if (std::strcmp(e->Name(), "EventActionBatch") == 0) ++n;
  batches.Reserve(batches.Count() + n);
  for (const tinyxml2::XMLElement* e = first; e; e = e->NextSiblingElement()) {
    if (std::strcmp(e->Name(), "EventActionBatch") != 0) continue;
    GUI::sEventActionBatch* batch = new GUI::sEventActionBatch;
    const char* name = e->Attribute("name");
    if (name && name[0]) {
      // An unknown name is logged, but its batch is still added, with event 0.
      batch->event = GUI::FindEventByName(name);
      if (batch->event == 0) g_Logger.Printf("[Error] Unkown GUI event type %s\n", name);
    }
    Item::ReadActionList(root, e, batch->actions);
    batches.Add(batch);
  }
}

// Element names are matched to item types without regard to case. An element that matches none is
// skipped with everything inside it. The parent is set before LoadFromXML runs, while the item's
// own children are created only afterwards, so loading can't count on them.
void GUIManager::CreateItems(const tinyxml2::XMLElement* first, LinkedList<Item>::sHead* list, Item* parent) {
  for (const tinyxml2::XMLElement* e = first; e; e = e->NextSiblingElement()) {
    int32_t type = -1;
    for (int32_t t = 0; t < GUI::ITEM_TYPE_COUNT; ++t)
      if (GUI::EqualNoCase(e->Name(), GUI::g_ItemTypeNames[t])) {
        type = t;
        break;
      }
    if (type < 0) continue;
    Item* item = CreateItemOfType(type);
    item->parent = parent;
    item->LoadFromXML(e);
    item->node.LinkAtEnd(list);
    CreateItems(e->FirstChildElement(), &item->children, item);
  }
}

// Batches belong to the manager and not to an item, so their targets are searched here, through
// the whole tree by name hash. A name that isn't found is logged and leaves the target null.
void GUIManager::BindBatchActions() {
  for (GUI::sEventActionBatch* b : batches) {
    for (GUI::sAction* a : b->actions) {
      // PlaySound and OpenURL name a sound or a URL, not an item.
      if (!a->targetName || a->type == GUI::ACTION_TRIGGER_EVENT || a->type == GUI::ACTION_OPEN_URL ||
          a->type == GUI::ACTION_PLAY_SOUND)
        continue;
      a->target = root->FindChildByHash(Utils::HashName(a->targetName));
      if (!a->target)
        OS_ERRORBOX(g_Logger.Printf(
            "[Error] An EventActionBatch is referencing non-existent GUI item %s through an action !\n",
            a->targetName));
    }
  }
}

// Runs the actions bound to the event, then keeps the modal stack up to date for capture and
// release. Only the first batch with a matching event runs; a second one for the same event is not
// reached.
bool GUIManager::OnEvent(uint32_t eventId, void* parameters) {
  for (GUI::sEventActionBatch* b : batches) {
    if (b->event != int32_t(eventId)) continue;
    for (int32_t i = 0; i < b->actions.Count(); ++i) GUI::ExecuteAction(b->actions[i]);
    break;
  }
  if (!parameters) return true;
  // The parameters point to a variable holding the sender, not to the sender itself, hence the
  // double pointer.
  Item* sender = *static_cast<Item**>(parameters);
  if (!sender) return true;
  if (eventId == GUI_CAPTURE_INPUT) {
    // A full stack of fixed capacity takes no more items: the capture is dropped and the sender is
    // not brought to the front either.
    if (modalStack.IsFixed() && modalStack.Count() >= modalStack.Capacity()) return true;
    modalStack.Add(sender);
    // Relinking the sender as the last sibling puts it in front of the others for HitTest, which
    // starts from the end.
    if (sender->node.head) sender->node.LinkAtEnd(sender->node.head);
  } else if (eventId == GUI_RELEASE_INPUT) {
    ReleaseModal(sender);
  }
  return true;
}

// The item may sit anywhere in the stack, not just on top. Later entries move down one place so
// the order holds: releasing B from A, B, C leaves A, C with C still on top. One entry goes per
// call.
void GUIManager::ReleaseModal(Item* item) {
  const int32_t i = modalStack.Find(item);
  if (i < 0) return;
  for (int32_t k = i; k + 1 < modalStack.Count(); ++k) modalStack[k] = modalStack[k + 1];
  modalStack.Resize(modalStack.Count() - 1);
}

// Takes the point in the coordinates of the item's parent and returns the frontmost hit below the
// item, never the item itself. Each level subtracts its origin: x 130 in an item at 100 is 30 for
// its children, and 10 inside a child at 20.
Item* GUIManager::HitTest(Item* item, float x, float y) const {
  if (!item) return nullptr;
  const float lx = x - item->origin[0], ly = y - item->origin[1];
  for (LinkedList<Item>* n = item->children.last; n; n = n->prev) {
    Item* child = n->owner;
    if (child->hidden) continue;
    const bool inside = child->ContainsPointLocal(lx, ly);
    // Such a child takes the hit for itself; its own children are not asked.
    if (inside && child->stealFocus) return child;
    // What a clipping item cuts away is not drawn, and not pointed at either.
    const bool clippedAway =
        child->clipChildren && (std::fabs(lx - child->origin[0]) > float(child->sizeX) / 2 ||
                                std::fabs(ly - child->origin[1]) > float(child->sizeY) / 2);
    // Children are tried even when the point lies outside their parent, since they may stick out
    // of it unless it clips. They come before the parent because they lie in front of it.
    if (child->FirstChild() && !clippedAway)
      if (Item* hit = HitTest(child, lx, ly)) return hit;
    if (inside) return child;
  }
  return nullptr;
}

// Returns true when the GUI took the input, so the caller can keep it from what lies behind.
// Handlers called on the way may show, hide or destroy items, which is why the hit and the top
// modal item are looked up anew between steps instead of being kept.
bool GUIManager::ProcessInput() {
  if (!root) return false;
  const sInputState& in = g_InputState;
  // 1-2: keys and characters go to the top modal item only.
  for (int32_t i = 0; i < in.numKeysPressed && i < 16; ++i) {
    const int32_t key = in.keysPressed[i];
    // The range test has to come first, as the key is the index into keyDown. The top modal item
    // is fetched for each key because the previous one may have closed it.
    if (key < 0 || key > 255 || !in.keyDown[key]) continue;
    if (Item* top = GetTopModalItem()) top->OnKeyDown(key);
  }
  for (int32_t i = 0; i < in.numChars && i < 16; ++i)
    if (Item* top = GetTopModalItem()) top->OnChar(in.chars[i]);
  // 3: the cursor in GUI space (keeps the last one while the viewport is empty).
  if (viewport[2] > 0 && viewport[3] > 0) {
    // Scales from window to GUI units, then moves zero to the centre. With a viewport 800 wide
    // starting at 0 and a GUI 1600 wide, mouse x 600 gives 600 / 800 * 1600 - 800 = 400.
    // GUIToWindow is the reverse.
    cursor[0] = (in.mouseX - float(viewport[0])) / float(viewport[2]) * float(guiWidth) - float(guiWidth) / 2;
    cursor[1] = (in.mouseY - float(viewport[1])) / float(viewport[3]) * float(guiHeight) - float(guiHeight) / 2;
  }
  constexpr uint32_t kLeft = 2, kRight = 4;
  // 4: press.
  const int32_t pressKind = (in.buttonsPressed & kRight) ? 2 : (in.buttonsPressed & kLeft) ? 1 : 0;
  // When both buttons go down in one frame the right one counts. A press that hits nothing leaves
  // pressed and pressPoint alone.
  if (pressKind) {
    if (Item* hit = HitTest(root, cursor[0], cursor[1])) {
      pressed = hit;
      hit->OnCursorDown(cursor[0], cursor[1], pressKind);
      pressPoint[0] = cursor[0];
      pressPoint[1] = cursor[1];
    }
  }
  // 5: release.
  bool released = false;
  const int32_t releaseKind = (in.buttonsReleased & kRight) ? 2 : (in.buttonsReleased & kLeft) ? 1 : 0;
  // Releasing either button ends the press, but only the left one counts as a click and reaches
  // OnCursorUp.
  if (pressed && releaseKind) {
    // A greyed item's reason stays up under the pointer; what a click did goes on without the tooltip.
    if (releaseKind == 1 && pressed->acceptInput) clicked = pressed;
    if (releaseKind == 1) pressed->OnCursorUp(cursor[0], cursor[1]);
    // pressed is tested again because DestroyItem clears it if the handler destroyed the item.
    // Clearing hovered makes the hover step treat whatever is under the pointer as newly entered.
    if (pressed && !pressed->ContainsPoint(cursor[0], cursor[1])) hovered = nullptr;
    pressed = nullptr;
    released = true;
  }
  // 6-7: the modal item holds back what happens outside it.
  Item* hit = HitTest(root, cursor[0], cursor[1]);
  Item* top = GetTopModalItem();
  const bool inModal = !hit || (top && IsSelfOrBelow(top, hit));
  if (top) {
    if (top != hit && top->GetType() == GUI::TYPE_EDITBOX && (in.buttonsPressed & (kLeft | kRight)))
      static_cast<GUI::Editbox*>(top)->SetEditing(false);
    // Ending the edit may have released the box from the modal stack, so the top is read again
    // before it is used to hold input back.
    top = GetTopModalItem();
    // Stops before moves, wheel and hover, so hovered stays as it was. A press still in progress
    // is let through, or its drag would stall once the pointer left the modal item.
    if (top && hit && !inModal && !pressed) return true;
  }
  // 8: moves and the wheel.
  const bool moved = std::fabs(in.mouseX - in.prevMouseX) > 0.1f || std::fabs(in.mouseY - in.prevMouseY) > 0.1f;
  if (moved || in.wheel != 0) {
    Item* target = pressed;
    // A pressed item keeps getting moves even outside its bounds. Otherwise a modal item stands in
    // for anything not inside it, and without one the item under the pointer is used.
    if (!target) target = top ? (hit && IsSelfOrBelow(top, hit) ? hit : top) : hit;
    if (target) {
      if (moved) {
        target->OnCursorMove(cursor[0], cursor[1]);
        if (in.buttonsHeld & kLeft) target->OnDrag(cursor[0], cursor[1]);
        Item* list = target;
        while (list && list->GetType() != GUI::TYPE_SCROLL_LIST) list = list->parent;
        // Squares are compared to spare a root: moving 3 and 4 from the press point gives 25. Past
        // the limit the nearest enclosing scroll list takes the drag over. The old target gets its
        // release at a far-off point, so it sees the press end away from the pointer, and the list
        // then starts its own press here.
        const float dx = cursor[0] - pressPoint[0], dy = cursor[1] - pressPoint[1];
        if (dx * dx + dy * dy > kHandOffDistanceSq && list && list != target) {
          target->OnCursorUp(9999.0f, 9999.0f);
          list->OnCursorDown(cursor[0], cursor[1], 1);
          pressed = list;
        }
      }
      if (in.wheel < 0)
        target->OnScrollDown();
      else if (in.wheel > 0)
        target->OnScrollUp();
    }
  }
  // 9: hover.
  Item* item = HitTest(root, cursor[0], cursor[1]);
  // A change of item restarts the tooltip delay and forgets the last click, so that item can show
  // its tooltip again later. While something is pressed, another item entered is recorded but not
  // told.
  if (item != hovered) {
    hoverTime = 0;
    clicked = nullptr;
    if (hovered) hovered->SetHovered(false, cursor[0], cursor[1]);
    hovered = item;
    if (item && (!pressed || pressed == item)) item->SetHovered(true, cursor[0], cursor[1]);
  }
  // The GUI took the input when a button, a modal item or a hovered input item had it.
  return released || pressed || !modalStack.IsEmpty() || (hovered && hovered->acceptInput);
}

// Drops every pointer the manager holds to the item or to anything below it, then deletes it. This
// has to happen before the delete, as IsSelfOrBelow walks the live tree. Returns 0 for null, else
// 1.
int32_t GUIManager::DestroyItem(Item* item) {
  if (!item) return 0;
  if (IsSelfOrBelow(item, hovered)) hovered = nullptr;
  if (IsSelfOrBelow(item, pressed)) pressed = nullptr;
  if (IsSelfOrBelow(item, clicked)) clicked = nullptr;
  if (IsSelfOrBelow(item, tooltipClearOf)) tooltipClearOf = nullptr;
  int32_t kept = 0;
  // Closes the gaps in place and keeps the order: kept never runs ahead of i, so no entry is
  // overwritten before it is read.
  for (int32_t i = 0; i < modalStack.Count(); ++i)
    if (!IsSelfOrBelow(item, modalStack[i])) modalStack[kept++] = modalStack[i];
  modalStack.Resize(kept);
  if (item == root) root = nullptr;
  delete item;
  return 1;
}

namespace {
// A child that is absent or of another type is left alone; the type test is what makes the casts
// below valid.
void SetBoxTexts(Item* box, const char* caption, const char* text) {
  Item* c = box->FindChild("#Caption");
  if (c && c->GetType() == GUI::TYPE_STATIC_TEXT) static_cast<GUI::StaticText*>(c)->SetText(caption);
  Item* t = box->FindChild("#TextLine");
  if (t && t->GetType() == GUI::TYPE_STATIC_TEXT) {
    // A word wider than the line (a file's path) is broken to stay inside the box.
    auto* line = static_cast<GUI::StaticText*>(t);
    // Looked up before breaking, since widths must be measured on the words that will be shown.
    // Without a lookup result the text itself is used.
    const char* shown = GUI::LookupText(text);
    const int32_t width = t->sizeX > 0 ? t->sizeX : (t->parent ? t->parent->sizeX : 0);
    // The broken string lives only until this statement ends, so SetText must copy it. A null text
    // is passed on as null.
    line->SetText(text ? GUI::BreakLongWords(shown ? shown : text, line->font.hash, width).c_str() : nullptr);
  }
}
}  // namespace

// Returns false when the loaded files have no such box, so the caller knows nothing was shown.
bool GUIManager::ShowMessageBoxOK(const char* caption, const char* text) {
  Item* box = FindItem("#MessageBox_OK");
  if (!box) return false;
  SetBoxTexts(box, caption, text);
  box->Show();
  return true;
}

bool GUIManager::ShowMessageBoxYesNo(const char* caption, const char* text, IEventConsumer* consumer, int32_t value) {
  Item* box = FindItem("#MessageBox_YesNo");
  if (!box) return false;
  SetBoxTexts(box, caption, text);
  // The callback is set before the box is shown, so no answer can come without it. It holds a bare
  // pointer: the consumer has to outlive the question.
  GUI::sCallback cb;
  cb.consumer = consumer;
  cb.value = value;
  box->SetCallback(cb, true);
  box->Show();
  return true;
}

// Widens the bar by repeating its picture. For an item 200 wide, a bar 20 wide and 0.5, the scale
// is 200 / 20 * 0.5 = 5: it is drawn 100 wide at x 50 - 100 = -50, so its left edge meets the
// item's at -100. The scale stays at least 1, so even 0 draws one picture. sizeX is not changed,
// so repeated calls start from the same width.
void GUIManager::SetProgressBar(Item* item, float fraction) {
  if (!item) return;
  Item* found = item->FindChild("#bar_element");
  if (!found || found->GetType() != GUI::TYPE_STATIC_IMAGE || found->sizeX == 0) return;
  GUI::StaticImage* bar = static_cast<GUI::StaticImage*>(found);
  if (!(fraction == fraction)) fraction = 0.0f;  // NaN draws the bar at its own width
  const float scale = std::max(1.0f, float(item->sizeX) / float(bar->sizeX) * std::min(fraction, 1.0f));
  const float drawn = float(bar->sizeX) * scale;
  bar->origin[0] = drawn / 2 - float(item->sizeX) / 2;
  bar->origin[1] = 0.0f;
  if (bar->sprite) {
    RenderInstance2D* s = bar->sprite;
    s->width = drawn;
    s->uMin = 0.0f;
    s->uMax = scale;
    s->vMin = 0.0f;
    s->vMax = 1.0f;
    s->dirty = 1;
    // uMax goes above 1 for a longer bar, so the texture has to repeat instead of stretching its
    // edge.
    g_TextureManager.SetWrapMode(s->texture, TEXWRAP_REPEAT, TEXWRAP_REPEAT, 0);
  }
  bar->UpdateLayout(0);
}

// Mirrors everything below the item, but not the item itself. Picture flips and origins are
// toggled, so a second call turns them back.
void GUIManager::MirrorItemHorizontally(Item* item) {
  if (!item) return;
  for (Item* child = item->FirstChild(); child; child = child->NextSibling()) {
    if (child->GetType() == GUI::TYPE_STATIC_IMAGE) {
      GUI::StaticImage* image = static_cast<GUI::StaticImage*>(child);
      if (image->sprite) {
        image->sprite->flags ^= RenderInstance2D::FLAG_FLIP_X;
        image->sprite->dirty = 1;
      }
    } else if (child->GetType() == GUI::TYPE_STATIC_TEXT) {
      GUI::StaticText* text = static_cast<GUI::StaticText*>(child);
      if (text->textAlign & GUI::ALIGN_LEFT)
        text->textAlign = (text->textAlign & ~uint32_t(GUI::ALIGN_LEFT)) | GUI::ALIGN_RIGHT;
      else if (text->textAlign & GUI::ALIGN_RIGHT)
        text->textAlign = (text->textAlign & ~uint32_t(GUI::ALIGN_RIGHT)) | GUI::ALIGN_LEFT;
    }
    // The origin is relative to the parent's centre, so changing its sign is enough: 30 right of
    // it becomes 30 left.
    child->origin[0] = -child->origin[0];
    MirrorItemHorizontally(child);
  }
}

// Keeps one configured side and derives the other from the window's shape. Take 1024 x 768
// configured and a 1920 x 1080 window: treated as wide, the GUI is 1365 x 768; otherwise it would
// be 1024 x 576.
void GUIManager::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;  // minimised: keep the last size
  viewport[0] = x;
  viewport[1] = y;
  viewport[2] = width;
  viewport[3] = height;
  const float a = float(width) / float(height);
  if (a > kWideAspect) {
    guiHeight = configHeight;
    guiWidth = int32_t(std::trunc(float(configHeight) * a));
  } else {
    guiWidth = configWidth;
    guiHeight = int32_t(std::trunc(float(configWidth) / a));
  }
  ApplyGUISize();
}

// Also runs while the configuration loads, before there is a root. A margin is half of what the
// GUI has beyond the configured size, and negative when it has less: 576 against 768 gives -96.
void GUIManager::ApplyGUISize() {
  if (root) {
    root->sizeX = guiWidth;
    root->sizeY = guiHeight;
  }
  Item::s_MarginX = float(guiWidth - configWidth) / 2;
  Item::s_MarginY = float(guiHeight - configHeight) / 2;
}

Item* GUIManager::GetTooltipItem() const {
  // A pressed item is returned at once, whatever the delay or the modal item.
  if (pressed) return pressed;
  if (!hovered || hovered == clicked) return nullptr;
  // Hidden with its screen, or held back by a window that took the input.
  for (const Item* at = hovered; at; at = at->parent)
    if (at->hidden) return nullptr;
  const Item* top = GetTopModalItem();
  if (top && !IsSelfOrBelow(top, hovered)) return nullptr;
  const bool greyed = hovered->GetType() == GUI::TYPE_BUTTON && !hovered->acceptInput;
  // A greyed button or a tooltipAtOnce item skips the delay, but only if it has a tooltip. After
  // the delay the item is returned without that test, so callers must expect one with no text.
  if (((greyed || hovered->tooltipAtOnce) && hovered->GetTooltip()) || hoverTime > tooltipTime) return hovered;
  return nullptr;
}

namespace {
// A drawn part below the item (a picture, a button, a text; a plain item
// draws nothing), shown, overlapping the box (left, bottom, right, top).
bool DrawnPartOverlaps(const Item* item, const float box[4]) {
  for (const Item* c = item->FirstChild(); c; c = c->NextSibling()) {
    if (c->hidden) continue;
    // Sizes are halved because position is the centre. Touching edges don't overlap: a part 20
    // wide at 50 covers 40 to 60, and a box ending at 40 misses it.
    const float hx = float(c->sizeX) * 0.5f, hy = float(c->sizeY) * 0.5f;
    if (c->GetType() != GUI::TYPE_ITEM && hx > 0.0f && hy > 0.0f && c->position[0] - hx < box[2] &&
        box[0] < c->position[0] + hx && c->position[1] - hy < box[3] && box[1] < c->position[1] + hy)
      return true;
    if (DrawnPartOverlaps(c, box)) return true;
  }
  return false;
}
}  // namespace

// A screen here is the direct child of root that holds the item. Later siblings lie over it, so
// only those are tested.
bool GUIManager::TooltipOverLaterScreen(const Item* item, const float box[4]) const {
  if (!root || !item) return false;
  const Item* screen = item;
  while (screen->parent && screen->parent != root) screen = screen->parent;
  // True for root itself and for an item outside the tree, which belong to no screen.
  if (screen->parent != root) return false;
  for (const Item* later = screen->NextSibling(); later; later = later->NextSibling())
    if (!later->hidden && DrawnPartOverlaps(later, box)) return true;
  return false;
}

// On false, keepOut and above are left unset. The box is left, bottom, right, top in GUI
// coordinates, as GUI_PlaceTooltip expects it.
bool GUIManager::GetTooltipKeepOut(float keepOut[4], bool* above) const {
  const Item* group = tooltipClearOf;
  const Item* item = GetTooltipItem();
  // An edit box's tooltip goes under the box: at the pointer it hid the text being typed.
  if (item && item->GetType() == GUI::TYPE_EDITBOX) {
    const float hx = float(item->sizeX) / 2, hy = float(item->sizeY) / 2;
    keepOut[0] = item->position[0] - hx;
    keepOut[1] = item->position[1] - hy;
    keepOut[2] = item->position[0] + hx;
    keepOut[3] = item->position[1] + hy;
    *above = false;
    return true;
  }
  if (!group || group->hidden || !item || !group->IsAncestorOf(item)) return false;
  for (const Item* a = item; a && a != group; a = a->parent)
    if (a->hidden) return false;
  float box[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  GUI::ShownExtent(group, 0.0f, 0.0f, box);
  // The extent was taken around the group's own zero, so its position is added; i & 1 picks x for
  // entries 0 and 2 and y for 1 and 3.
  for (int32_t i = 0; i < 4; ++i) keepOut[i] = box[i] + group->position[i & 1];
  *above = item->position[1] >= group->position[1];
  return true;
}

// x and y are the wanted left and upper edges, and y grows upward, so the tooltip covers top -
// height to top. With keepOut, the first of four places around it that fits the view is taken; if
// none does, the wanted place is used and pushed into the view.
void GUI_PlaceTooltip(float x, float y, float width, float height, const float view[4], const float* keepOut,
                      bool above, float* left, float* top) {
  const auto fits = [&](float l, float t) {
    return l >= view[0] && l + width <= view[2] && t <= view[3] && t - height >= view[1];
  };
  float l = x, t = y;
  if (keepOut) {
    constexpr float kGap = 4.0f;
    // The inner max keeps the bounds in order, which std::clamp requires: in a view from 0 to 80 a
    // width of 100 would give an upper bound of -20.
    const float centred = std::clamp(x - width * 0.5f, view[0], std::max(view[0], view[2] - width));
    // Both are upper edges. For a keepOut from -50 to 50 and a height of 20, overTop is 74,
    // covering 54 to 74, and underBottom is -54.
    const float overTop = keepOut[3] + kGap + height, underBottom = keepOut[1] - kGap;
    const float middle = y + height * 0.5f;
    const float choices[4][2] = {{centred, above ? overTop : underBottom},
                                 {centred, above ? underBottom : overTop},
                                 {keepOut[2] + kGap, middle},
                                 {keepOut[0] - kGap - width, middle}};
    for (const auto& c : choices)
      if (fits(c[0], c[1])) {
        l = c[0], t = c[1];
        break;
      }
  }
  // The order decides what a tooltip larger than the view loses: the left and upper edges are set
  // last, so it runs out on the right and at the bottom.
  if (l + width > view[2]) l = view[2] - width;
  if (l < view[0]) l = view[0];
  if (t - height < view[1]) t = view[1] + height;
  if (t > view[3]) t = view[3];
  *left = l;
  *top = t;
}

void GUIManager::UpdateLayout(int32_t ms) {
  if (root) root->UpdateLayout(ms);
}

void GUIManager::BuildDrawList(Array<GUI::sDrawCommand>& list) {
  if (root) root->Render(list);
}

Item* GUIManager::FindItem(const char* name) const { return root ? root->FindChild(name) : nullptr; }

// False means that no item has the name, not that the item was hidden.
bool GUIManager::SetItemShown(const char* name, bool shown) {
  Item* item = FindItem(name);
  if (!item) return false;
  if (shown)
    item->Show();
  else
    item->Hide();
  return true;
}

void GUIManager::GUIToWindow(float x, float y, float* outX, float* outY) const {
  *outX = (x + float(guiWidth) / 2) / float(guiWidth ? guiWidth : 1) * float(viewport[2]) + float(viewport[0]);
  *outY = (y + float(guiHeight) / 2) / float(guiHeight ? guiHeight : 1) * float(viewport[3]) + float(viewport[1]);
}
