#pragma once
// The base item of the XML-driven interface, its actions and event batches.
// Items form one tree under the manager's root; a plain item is a container
// that draws nothing itself.
#include <cstdint>

#include "core/array.h"
#include "core/linkedlist.h"
#include "core/utils.h"

namespace tinyxml2 {
class XMLElement;
}
class IEventConsumer;
class RenderInstance2D;

namespace GUI {

class Item;

enum eAction : int32_t {
  ACTION_NONE = 0,
  ACTION_HIDE,
  ACTION_SHOW,
  ACTION_CLICK,
  ACTION_SET_FOREGROUND,
  ACTION_TRIGGER_EVENT,
  ACTION_CHECK,
  ACTION_CHECK_WITHOUT_ACTIONS,
  ACTION_UNCHECK,
  ACTION_UNCHECK_WITHOUT_ACTIONS,
  ACTION_OPEN_URL,
  ACTION_ADD_CHILD,
  ACTION_REMOVE_CHILD,
  ACTION_SCROLL_LIST_FORWARD,
  ACTION_SCROLL_LIST_BACKWARD,
  ACTION_SCROLL_LIST_HERE,
  ACTION_PLAY_SOUND,
  ACTION_PAUSE_MOVIE,
  ACTION_PLAY_MOVIE,
  ACTION_COUNT
};
extern const char* const g_ActionNames[ACTION_COUNT];

enum eItemEvent : int32_t {
  EVENT_ON_OPEN = 0,
  EVENT_ON_CLOSE,
  EVENT_ON_CLICK,
  EVENT_ON_HOVER,
  EVENT_ON_HOVER_END,
  EVENT_ON_CURSOR_DOWN,
  EVENT_ON_CURSOR_UP,
  EVENT_ON_CURSOR_MOVE,
  EVENT_ON_RCLICK_DOWN,
  EVENT_ON_SCROLL_DOWN,
  EVENT_ON_SCROLL_UP,
  EVENT_ON_KEY_DOWN,
  EVENT_ON_DRAG,
  ITEM_EVENT_COUNT
};
extern const char* const g_ItemEventNames[ITEM_EVENT_COUNT];

enum eItemType : int32_t {
  TYPE_ITEM = 0,
  TYPE_STATIC_IMAGE,
  TYPE_BUTTON,
  TYPE_SLIDER,
  TYPE_STATIC_TEXT,
  TYPE_CHECKBOX,
  TYPE_EDITBOX,
  TYPE_MOVIE,
  TYPE_SCROLL_LIST,
  TYPE_ITEM_LIST,
  ITEM_TYPE_COUNT
};
extern const char* const g_ItemTypeNames[ITEM_TYPE_COUNT];

enum eAlign : uint32_t {
  ALIGN_SHIFT_H = 0x01,
  ALIGN_SHIFT_V = 0x02,
  ALIGN_LEFT = 0x04,
  ALIGN_RIGHT = 0x08,
  ALIGN_TOP = 0x10,
  ALIGN_BOTTOM = 0x20,
  ALIGN_FILL = 0x40,
};
// Whole-text comparison that ignores ASCII case (element and action kind names).
bool EqualNoCase(const char* a, const char* b);
// The flags of an "align" text (substring tests).
uint32_t ParseAlign(const char* text);

// The last four fields are the parameter block a TriggerEvent hands on: its
// first word is the sender item.
struct sAction {
  Item* owner = nullptr;
  int32_t type = ACTION_NONE;
  char* targetName = nullptr;
  Item* target = nullptr;
  int32_t event = 0;
  Item* sender = nullptr;
  float x = 0.0f, y = 0.0f;
  int32_t value = 0;

  sAction() = default;
  sAction(const sAction&) = delete;
  sAction& operator=(const sAction&) = delete;
  ~sAction() { Utils::DeleteArrayAndNull(targetName); }
  void* Parameters() { return &sender; }
};

struct sItemEvent {
  Array<sAction*> actions;
  Array<int32_t> keys;
};

struct sEventActionBatch {
  int32_t event = 0;
  Array<sAction*> actions;
  ~sEventActionBatch();
};

struct sCallback {
  IEventConsumer* consumer = nullptr;
  int32_t value = 0;
};

// One broken line of a static text.
struct sTextLine {
  char* text = nullptr;  // the item's buffer when unbroken, else owned
  float x = 0.0f, y = 0.0f;
  uint32_t color = 0xFFFFFFFFu;
  uint32_t fontHash = 0;
  int32_t width = 0, height = 0;
  bool owned = false;
  // The text's byte length and djb2 hash, taken once when the line is made:
  // the line is drawn every frame, its text changes only with a new line.
  int32_t length = 0;
  uint32_t hash = 0;
};

struct sDrawCommand {
  RenderInstance2D* sprite = nullptr;
  const sTextLine* text = nullptr;
  int32_t program = 0;
  int32_t clip = 0;  // 1 push, -1 pop
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// The index of the first GUI event name equal to the text, 0 when none.
int32_t FindEventByName(const char* name);
// Runs one action; the result is not relied on.
int32_t ExecuteAction(sAction* action);

// Sound plays go through this hook (sound id hash, owner item id); tests
// record them, null restores the sound library.
using PlaySoundHook = void (*)(uint32_t idHash, int32_t ownerId);
void SetPlaySoundHook(PlaySoundHook hook);
// "@" ids are looked up through this hook (null: the localisation tables).
using TextLookupHook = const char* (*)(const char* id);
void SetTextLookupHook(TextLookupHook hook);
const char* LookupText(const char* id);

class Item {
 public:
  Item();
  virtual ~Item();                                    // 0
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  virtual Item* Clone() const;                        // 1
  virtual void UpdateLayout(int32_t ms);              // 2
  virtual void Render(Array<sDrawCommand>& list);     // 3
  virtual void LoadFromXML(const tinyxml2::XMLElement* element);  // 4
  virtual void ResolveActionTargets(Item* rootA, Item* rootB);    // 5
  virtual int32_t GetType() const { return TYPE_ITEM; }           // 6
  virtual void Show();                                // 7
  virtual void Hide();                                // 8
  virtual void SetVisible(bool visible);              // 9
  virtual void SetHovered(bool hovered, float x, float y);  // 10
  virtual void OnCursorMove(float x, float y);        // 11
  virtual void OnCursorDown(float x, float y, int32_t button);  // 12
  virtual void OnCursorUp(float x, float y);          // 13
  virtual void OnScrollDown();                        // 14
  virtual void OnScrollUp();                          // 15
  virtual void OnKeyDown(int32_t key);                // 16
  virtual void OnChar(uint32_t character) { (void)character; }  // 17
  virtual void OnDrag(float x, float y);              // 18
  virtual bool ContainsPointLocal(float x, float y) const;  // 19
  virtual bool ContainsPoint(float x, float y) const;       // 20
  virtual bool HitTestTree(float x, float y) const;         // 21
  virtual void SetCallback(const sCallback& callback, bool recursive);  // 22
  virtual sCallback GetCallback() const { return callback; }            // 23
  virtual void SetTooltip(const char* text);                            // 24
  virtual const char* GetTooltip() const { return tooltip; }            // 25
  virtual void SetName(const char* text);                               // 26
  virtual void OnHidden() {}                                            // 27
  virtual void OnShown() {}                                             // 28

  int32_t FireEvent(int32_t event, float x, float y);
  Item* FindChildByHash(uint32_t hash) const;
  Item* FindChild(const char* name) const { return FindChildByHash(Utils::HashName(name)); }
  bool IsAncestorOf(const Item* item) const;
  // Refused (false, with an error line) when the item is this one or an ancestor.
  bool AddChild(Item* item);
  static Item* GetFirstChild(const LinkedList<Item>::sHead& list) { return list.FirstOwner(); }
  Item* FirstChild() const { return children.FirstOwner(); }
  Item* NextSibling() const { return node.NextOwner(); }
  void NotifyVisibilityChange(bool shown);
  bool IsInputTransparent() const;
  bool HasActions() const;
  Item* CloneAndResolve() const;
  Item* GetTopAncestor();
  // Reads the "Action" children of an event element into the array.
  static void ReadActionList(Item* owner, const tinyxml2::XMLElement* element, Array<sAction*>& actions);
  static sAction* ReadEventsFromXML(const tinyxml2::XMLElement* element);
  static void ResolveTargets(Item* self, Array<sAction*>& actions, Item* rootA, Item* rootB);
  static sAction* CopyAction(const sAction& source);

  LinkedList<Item> node;
  sHashedString name;
  uint32_t id = 0;
  Item* parent = nullptr;
  LinkedList<Item>::sHead children;
  float position[2] = {0.0f, 0.0f};
  int32_t sizeX = 0, sizeY = 0;
  float origin[2] = {0.0f, 0.0f};
  bool hidden = false;
  char* tooltip = nullptr;
  bool acceptInput = true;
  bool ignoreFocus = false;
  bool clipChildren = false;
  uint32_t align = 0;
  float alignOffset[2] = {0.0f, 0.0f};
  sItemEvent events[ITEM_EVENT_COUNT];
  sCallback callback;
  bool stealFocus = false;
  // Its tooltip shows as soon as it is pointed at, as a greyed button's does
  // (an icon drawn grey speaks at once).
  bool tooltipAtOnce = false;

  // The screen margins used by the shift alignment (set by the manager).
  static float s_MarginX, s_MarginY;

  // What a GUI file may give an item: sizes up to four times the largest
  // GUI, centres within a thousand screens of the middle. Anything else is
  // refused with a line and the default kept.
  static constexpr int32_t kMaxSize = 65536;
  static constexpr float kMaxOrigin = 1e6f;

 protected:
  // The base part of a clone: fields, actions (self targets re-pointed), children.
  void CopyBaseTo(Item* copy) const;
};

// Grows box (left, bottom, right, top) by the rectangles of the item's shown
// descendants that have a size, the item's centre taken at (x, y); works
// from the origins, so before a layout too.
void ShownExtent(const Item* item, float x, float y, float box[4]);

}  // namespace GUI
