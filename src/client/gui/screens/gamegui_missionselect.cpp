// The mission select (packs of missions on pages of three, their stars and
// thumbnails) and the end screen after a mission.
#include <cstdio>
#include <cstring>

#include "client/game_client.h"
#include "client/gui/gui_events.h"
#include "client/gui/gui_controls.h"
#include "client/gui/gui_lists.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/renderinstance.h"
#include "client/render/texturemanager.h"
#include "client/saves.h"
#include "services/chroma.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "common/map/map.h"
#include "common/missionstats.h"

using GUI::Item;

namespace {
constexpr int32_t kMissionsPerPage = 3;
// Text colours for a penalised and an unpenalised figure on the end screen, used by FillEndscreen
// when the screen has no #BadResult or #GoodResult text to take them from.
constexpr uint32_t kDefaultBadColor = 0xFF0000FFu;
constexpr uint32_t kDefaultGoodColor = 0xB0CCE3F0u;
// GUI units of scroll that still count as standing on a page.
constexpr float kPageSlack = 0.5f;

// A null parent gives null, so lookups can be chained from FindScreen without a check at each
// step: with the screen missing, each item under it comes out missing too.
Item* Find(Item* under, const char* name) { return under ? under->FindChild(name) : nullptr; }
Item* FindScreen(const char* name) { return g_GUIManager ? g_GUIManager->FindItem(name) : nullptr; }

// The type is checked before the cast, so an item that has the name but is no static text counts
// as missing.
GUI::StaticText* Text(Item* under, const char* name) {
  Item* item = Find(under, name);
  return item && item->GetType() == GUI::TYPE_STATIC_TEXT ? static_cast<GUI::StaticText*>(item) : nullptr;
}

void SetText(Item* under, const char* name, const char* text) {
  if (GUI::StaticText* t = Text(under, name)) t->SetText(text);
}

void SetShown(Item* item, bool shown) {
  if (item) item->SetVisible(shown);
}

// The plain stand-in for a mod's mission picture that cannot be shown: the
// mission card's dark face. Made on first use; that first reference is kept
// for the run, so the picture is never released back to the default's noise.
uint32_t PlainPicture() {
  constexpr int32_t kSide = 4;
  uint8_t pixels[kSide * kSide * 4];
  for (int32_t i = 0; i < kSide * kSide; ++i) {
    pixels[i * 4 + 0] = 0x2A;
    pixels[i * 4 + 1] = 0x33;
    pixels[i * 4 + 2] = 0x3F;
    pixels[i * 4 + 3] = 0xFF;
  }
  return g_TextureManager.CreateTexture(GameGUI::kPlainPicture, kSide, kSide, 1, TEXFMT_SRGB8_ALPHA8, 0, false,
                                        pixels, sizeof(pixels));
}

// Puts texture 0 on the sprite, the same value SetMissionPicture reads as "no picture loaded". The
// sprite is marked dirty by hand because the texture is set on it directly and not through the
// image item.
void SetDefaultImage(Item* item) {
  if (!item || item->GetType() != GUI::TYPE_STATIC_IMAGE) return;
  RenderInstance2D* sprite = static_cast<GUI::StaticImage*>(item)->sprite;
  if (!sprite) return;
  sprite->SetTexture(0);
  sprite->dirty = 1;
}

// Every TriggerEvent of that event in the actions gets the value.
void SetEventValue(Array<GUI::sAction*>& actions, int32_t event, int32_t value) {
  // Cloned buttons get their own target this way: pack button i sends i with its click event, and
  // a mission button sends its index in the map list. Actions of another type or event keep their
  // values.
  for (GUI::sAction* a : actions)
    if (a->type == GUI::ACTION_TRIGGER_EVENT && a->event == event) a->value = value;
}

// Asks for the first child anew on each turn, so no pointer into a destroyed item is kept. The
// loop relies on DestroyItem taking the child out of its parent's list.
void DestroyChildren(Item* item) {
  if (!item || !g_GUIManager) return;
  while (Item* c = item->FirstChild()) g_GUIManager->DestroyItem(c);
}

// Both the list link and the parent pointer have to be set. FillMissionButton reads
// button->parent, so a button is appended before it is filled.
void AppendChild(Item* parent, Item* child) {
  child->node.LinkAtEnd(&parent->children);
  child->parent = parent;
}

// Decides whether a pack's image is shown as a picture or played as a movie. The search minds case
// and accepts the extension anywhere in the text.
bool HasExtension(const char* text) {
  return std::strstr(text, ".dds") || std::strstr(text, ".tga") || std::strstr(text, ".png");
}

// Minutes are not carried into hours and part seconds are dropped: 3,725,000 ms gives "62:05" and
// 59,999 ms gives "00:59". Negative times show as "00:00".
void FormatTime(char* out, size_t size, int32_t ms) {
  if (ms < 0) ms = 0;
  std::snprintf(out, size, "%02d:%02d", int(ms / 60000), int((ms % 60000) / 1000));
}

// Zero stands both for a map without a saved result and for a result without stars.
int32_t BestStars(const Map* map) {
  const sMissionStats* r = map ? MapSaves::Find(map->GetFilePath()) : nullptr;
  return r ? r->values[MISSIONVALUE_STARS] : 0;
}

// The names the mission buttons carry: the map's path, as in its results.
const char* MapItemName(const Map* map) { return map && map->GetFilePath() ? map->GetFilePath() : ""; }

bool ValidBundle(const GameClient* client, int32_t b) { return client && b >= 0 && b < client->bundleList.Count(); }

// The bundle's range cut to the map list.
void BundleRange(const GameClient* client, const sMapBundle& bundle, int32_t* first, int32_t* end) {
  // Whatever the bundle holds, the result keeps 0 <= first <= end <= n, with end exclusive, so
  // callers index the map list without further checks. With 10 maps, a bundle of 8 to 15 becomes 8
  // to 10, and one of 12 to 15 becomes the empty range 10 to 10.
  const int32_t n = client->mapList.Count();
  *first = bundle.first < 0 ? 0 : (bundle.first > n ? n : bundle.first);
  *end = bundle.end < *first ? *first : (bundle.end > n ? n : bundle.end);
}
}  // namespace

// ---------------------------------------------------------------- packs

void GameGUI::CountBundleProgress(int32_t bundle, int32_t* missionsDone, int32_t* stars) {
  *missionsDone = 0;
  *stars = 0;
  // The outputs are already zero here, so an unknown bundle reads as no progress.
  const GameClient* client = g_GameClient;
  if (!ValidBundle(client, bundle)) return;
  int32_t first = 0, end = 0;
  BundleRange(client, client->bundleList[bundle], &first, &end);
  for (int32_t i = first; i < end; ++i) {
    const sMissionStats* r = MapSaves::Find(client->mapList[i]->GetFilePath());
    if (!r) continue;
    const int32_t s = r->values[MISSIONVALUE_STARS];
    // A saved result without stars does not count as a mission done. Results of 3, 0 and 1 stars
    // and one mission never recorded give 2 missions done and 4 stars.
    if (s != 0) ++*missionsDone;
    *stars += s;
  }
}

void GameGUI::SetPackButtonProgress(Item* checkbox, int32_t done, int32_t total) {
  if (!checkbox || checkbox->GetType() != GUI::TYPE_CHECKBOX) return;
  // A checkbox has a separate button for each state, with its own texts. The figure goes into all
  // of them so that it stays right when the pack is checked or unchecked.
  for (GUI::Button* b : static_cast<GUI::Checkbox*>(checkbox)->stateButtons) {
    if (!b) continue;
    for (GUI::StaticText* t : b->texts)
      if (t) t->SetTextFormat("%d/%d", int(done), int(total));
  }
}

void GameGUI::SetCurrentPackProgress(Item* screen, int32_t done, int32_t missions, int32_t stars,
                                     int32_t possibleStars) {
  if (GUI::StaticText* t = Text(screen, "#current_pack_stars_progress"))
    t->SetTextFormat("%d/%d", int(stars), int(possibleStars));
  if (GUI::StaticText* t = Text(screen, "#current_pack_missions_progress"))
    t->SetTextFormat("%d/%d", int(done), int(missions));
}

// The stars add up: n = 2 shows #star0 and #star1 and hides #star2. The end screen works
// differently, with one item for each possible result.
void GameGUI::ShowStars(Item* item, int32_t n) {
  for (int32_t i = 0; i < 3; ++i) {
    char name[24];
    std::snprintf(name, sizeof(name), "#star%d", int(i));
    SetShown(Find(item, name), i < n);
  }
}

// Rebuilds the pack list from nothing by cloning the template once for each bundle, then opens the
// first pack. The template must not lie inside the list, since the list's children are destroyed
// before the template is cloned.
void GameGUI::BuildMissionSelect() {
  Item* screen = FindScreen("Menu_MissionSelect");
  Item* templ = Find(screen, "#PackSelect_ItemTemplate");
  Item* list = Find(screen, "#PackSelect_List");
  if (!templ || !list) return;
  DestroyChildren(list);
  // Origins are measured between centres, with y pointing up. A list 600 high with packs 100 high
  // puts the first pack at 300 - 50 = 250, the next at 150, then 50.
  const float y0 = float(list->sizeY) / 2 - float(templ->sizeY) / 2;
  const GameClient* client = g_GameClient;
  const int32_t bundles = client ? client->bundleList.Count() : 0;
  for (int32_t i = 0; i < bundles; ++i) {
    const sMapBundle& bundle = client->bundleList[i];
    Item* pack = templ->CloneAndResolve();
    // The clone drops the template's name so that a later search for the template cannot stop at a
    // pack.
    pack->SetName(nullptr);
    AppendChild(list, pack);

    // The pack's picture: an image file, else a movie.
    Item* image = Find(pack, "#mission_pack_img");
    Item* movie = Find(pack, "#mission_pack_movie");
    GUI::Movie* player = movie && movie->GetType() == GUI::TYPE_MOVIE ? static_cast<GUI::Movie*>(movie) : nullptr;
    // Without an image name the movie item is shown with whatever file it already has.
    if (!bundle.image[0]) {
      SetShown(image, false);
      SetShown(movie, true);
    } else if (HasExtension(bundle.image)) {
      SetMissionPicture(image, bundle.image, bundle.fromMod);
      SetShown(image, true);
      // A movie item that is still showing has its player closed before it is hidden; one already
      // hidden is left alone.
      if (movie && !movie->hidden) {
        if (player) player->Close();
        movie->Hide();
      }
    } else {
      if (player) Utils::CopyString(player->file, int(sizeof(player->file)), bundle.image);
      SetShown(movie, true);
      SetShown(image, false);
    }

    int32_t first = 0, end = 0;
    BundleRange(client, bundle, &first, &end);
    if (Item* box = Find(pack, "#PackSelect_ButtonTemplate")) {
      // A pack whose range is empty stays in the list but takes no clicks. Its state buttons are
      // switched off as well further down.
      box->acceptInput = end > first;
      char name[160];
      // The index makes the name unique: pack 2 becomes "#PackSelect_ButtonTemplate_2" when the
      // template's box is named "#PackSelect_ButtonTemplate". OpenBundlePage and
      // ShowMissionInMissionSelect build that same name to find the box. Cutting the base to 140
      // characters leaves room for the underscore and any index in the 160 bytes.
      std::snprintf(name, sizeof(name), "%.140s_%d", box->name.GetText(), int(i));
      box->SetName(name);
      SetText(box, "#name", bundle.name);
      int32_t done = 0, stars = 0;
      CountBundleProgress(i, &done, &stars);
      SetPackButtonProgress(box, done, end - first);
      if (box->GetType() == GUI::TYPE_CHECKBOX) {
        GUI::Checkbox* c = static_cast<GUI::Checkbox*>(box);
        for (GUI::Button* b : c->stateButtons)
          if (b && !box->acceptInput) b->acceptInput = false;
        // State 0 is the unchecked one, so the index goes to the button that is clicked to open a
        // pack which is not the current one.
        if (GUI::Button* unchecked = c->stateButtons[0])
          SetEventValue(unchecked->events[GUI::EVENT_ON_CLICK].actions, GUI_GAME_MISSIONSELECT_BUNDLE, i);
      }
    }
    pack->origin[0] = 0.0f;
    pack->origin[1] = y0 - float(i) * float(pack->sizeY);
    pack->Show();
  }
  if (list->GetType() == GUI::TYPE_ITEM_LIST) static_cast<GUI::ItemList*>(list)->RefreshItems();
  OpenBundlePage(0);
}

// ---------------------------------------------------------------- pages

void GameGUI::OpenBundlePage(int32_t b) {
  // Rebuilds the pages for one pack. The page item from the layout serves as the first page and is
  // kept from pack to pack; further pages are clones of it. The button template must lie outside
  // that page, because the page's children are destroyed before buttons are cloned.
  Item* screen = FindScreen("Menu_MissionSelect");
  Item* page0 = Find(screen, "#MissionSelect_Page");
  Item* list = Find(screen, "#MissionSelect_ItemList");
  Item* buttonTemplate = Find(screen, "#MissionSelect_ButtonTemplate");
  if (!page0 || !list || !buttonTemplate) return;
  const GameClient* client = g_GameClient;
  const int32_t bundles = client ? client->bundleList.Count() : 0;
  // With no bundles at all the code goes on and leaves one empty page and a cleared heading. A
  // wrong index among existing bundles changes nothing on the screen.
  if (bundles > 0 && !ValidBundle(client, b)) {
    g_Logger.Printf("[Warning] GameGUI::OpenBundlePage() no bundle %d, ignored\n", int(b));
    return;
  }
  int32_t first = 0, end = 0;
  if (bundles > 0) BundleRange(client, client->bundleList[b], &first, &end);
  const int32_t count = end - first;
  // Rounds up: 6 missions give 8 / 3 = 2 pages and 7 give 9 / 3 = 3. An empty pack still has one
  // page, since the first page is never destroyed.
  const int32_t pages = count > 0 ? (count + kMissionsPerPage - 1) / kMissionsPerPage : 1;

  // One pack checked.
  for (int32_t i = 0; i < bundles; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "#PackSelect_ButtonTemplate_%d", int(i));
    Item* box = Find(screen, name);
    if (box && box->GetType() == GUI::TYPE_CHECKBOX) static_cast<GUI::Checkbox*>(box)->SetState(i == b ? 1 : 0, false);
  }
  // The current pack's name and progress.
  if (bundles > 0) {
    SetText(screen, "#current_pack_name", client->bundleList[b].name);
    int32_t done = 0, stars = 0;
    CountBundleProgress(b, &done, &stars);
    SetCurrentPackProgress(screen, done, count, stars, 3 * count);
  } else {
    SetText(screen, "#current_pack_name", "");
    SetCurrentPackProgress(screen, 0, 0, 0, 0);
  }
  // The pages of the last bundle go.
  for (int32_t k = 0;; ++k) {
    // Cloned pages are numbered from 0 without gaps, so the first name not found ends the search.
    // This has to run before the new clones are made, as they take the same names.
    char name[48];
    std::snprintf(name, sizeof(name), "#MissionSelect_Page%d", int(k));
    Item* old = Find(screen, name);
    if (!old) break;
    g_GUIManager->DestroyItem(old);
  }
  // Pages stacked downwards, all hidden for now.
  page0->Hide();
  const float a = float(list->sizeY) / 2 - float(page0->sizeY) / 2;
  page0->origin[0] = 0.0f;
  page0->origin[1] = a;
  Array<Item*> pageItems;
  pageItems.Add(page0);
  for (int32_t k = 1; k < pages; ++k) {
    // The first page may still hold the last pack's buttons at this point, and the clone brings
    // them along. The filling loop below empties each page, first or cloned, before adding
    // buttons.
    Item* page = page0->CloneAndResolve();
    char name[48];
    // The numbers run one behind the page index because the first page keeps its plain name: the
    // second page is "#MissionSelect_Page0".
    std::snprintf(name, sizeof(name), "#MissionSelect_Page%d", int(k - 1));
    page->SetName(name);
    page->hidden = true;
    page->origin[0] = 0.0f;
    page->origin[1] = a - float(k) * float(page0->sizeY);
    AppendChild(list, page);
    pageItems.Add(page);
  }
  // Three mission buttons a page.
  for (int32_t k = 0; k < pages; ++k) {
    Item* page = pageItems[k];
    DestroyChildren(page);
    const float w = float(page->sizeX);
    const float step = w / kMissionsPerPage;
    // Centres the buttons in equal columns. A page 900 wide has a step of 300 and places them at
    // -300, 0 and 300. A short last page fills from the left.
    float x = step / 2 - w / 2;
    for (int32_t j = kMissionsPerPage * k; j < kMissionsPerPage * k + kMissionsPerPage && j < count; ++j) {
      Item* button = buttonTemplate->CloneAndResolve();
      button->origin[0] = x;
      button->origin[1] = 0.0f;
      button->Show();
      // The client cannot be null here: the inner loop runs only when count is above zero, which
      // needs a bundle.
      const Map* map = client->mapList[first + j];
      button->SetName(MapItemName(map));
      AppendChild(page, button);
      // No thumbnail is loaded here, so opening a pack does not load the pictures of all its
      // pages; LoadMissionPageThumbnails does that for a single page.
      FillMissionButton(button, map, first + j, false);
      x += step;
    }
  }
  if (list->GetType() == GUI::TYPE_ITEM_LIST) static_cast<GUI::ItemList*>(list)->RefreshItems();
  page0->Show();
  // Comes after RefreshItems because the arrows are judged by the list's scroll range, which
  // depends on the pages just added.
  UpdateMissionPageArrows();
}

void GameGUI::UpdateMissionPageArrows() {
  Item* screen = FindScreen("Menu_MissionSelect");
  Item* list = Find(screen, "#MissionSelect_ItemList");
  if (!list || list->GetType() != GUI::TYPE_ITEM_LIST) return;
  const auto* l = static_cast<const GUI::ItemList*>(list);
  // Judged by where a page turn under way ends: on the last page "More
  // missions" would turn to nothing, on the first "Previous missions" too.
  const float end = l->scrollMax;
  // During a page turn the target counts, not the current position. With a range of 800 and a turn
  // from 400 to 800 under way, the down arrow goes at once and the up arrow stays. The clamp keeps
  // a target outside the range from counting as a page.
  float at = l->animTime > 0 ? l->animTo : l->scroll;
  at = at < 0.0f ? 0.0f : (at > end ? end : at);
  const bool pages = l->FirstChild() && end > kPageSlack;
  SetShown(Find(screen, "MissionSelect_PageUp"), pages && at > kPageSlack);
  SetShown(Find(screen, "MissionSelect_PageDown"), pages && at < end - kPageSlack);
}

void GameGUI::FillMissionButton(Item* button, const Map* map, int32_t index, bool thumbnail) {
  if (!button || !map) return;
  SetText(button, "#MapName", map->name ? map->name : "");
  const int32_t type = map->scenario.type;
  // Shows the icon of the map's own type and hides the others. Type 0 is left out, so a map of
  // that type shows no icon and keeps the tooltip the button came with.
  for (int32_t t = 1; t < SCENARIO_TYPE_COUNT; ++t) {
    char name[64];
    std::snprintf(name, sizeof(name), "#ScenarioImg_%s", sScenario::GetTypeName(t));
    SetShown(Find(button, name), t == type);
  }
  if (type > 0 && type < SCENARIO_TYPE_COUNT) {
    if (Item* tip = Find(button, "#ScenarioTooltip")) tip->SetTooltip(GameGUI_ScenarioTypeText(type));
  }
  if (thumbnail) SetMissionPicture(Find(button, "#MapThumbnail"), map->GetThumbnailPath(), IsModsMission(map));
  ShowStars(button, BestStars(map));
  // The index counts in the whole map list, not within the pack or page; ChooseMission checks it
  // against that list.
  SetEventValue(button->events[GUI::EVENT_ON_CLICK].actions, GUI_GAME_MISSIONSELECT_CHOSE_MISSION, index);
  // The scroll action's owner becomes the page this button hangs under, so the button must already
  // have its parent.
  for (GUI::sAction* a : button->events[GUI::EVENT_ON_HOVER].actions)
    if (a->type == GUI::ACTION_SCROLL_LIST_HERE) a->owner = button->parent;
}

// Pictures that are not from a mod go straight to the image item. For a mod's picture, one that is
// missing or fails to load is replaced by the plain picture, and its path is remembered for later
// calls.
void GameGUI::SetMissionPicture(Item* item, const char* path, bool modsOwn) {
  if (!item || item->GetType() != GUI::TYPE_STATIC_IMAGE) return;
  auto* image = static_cast<GUI::StaticImage*>(item);
  if (!modsOwn) {
    image->SetTexture(path);
    return;
  }
  // Told once, by the mod and its bundle file, when the map lists were read.
  const uint32_t hash = Utils::HashName(path);
  // The remembered paths are checked first, so a picture that failed once costs neither a file
  // lookup nor another load.
  bool plain = plainPictures.Find(hash) >= 0 || !g_FileManager->FileExists(path);
  if (!plain) {
    image->SetTexture(path);
    // A sprite still at texture 0 after the load means that the picture could not be used.
    plain = image->sprite && image->sprite->texture == 0;
  }
  if (!plain || !image->sprite) return;
  plainPictures.AddUnique(hash);
  image->sprite->SetTexture(PlainPicture());
}

// Compares paths and not pointers, so it also answers for the running mission's map, which
// FillEndscreen passes from client->map. A map without a path never counts as a mod's.
bool GameGUI::IsModsMission(const Map* map) const {
  const GameClient* client = g_GameClient;
  if (!client || !map || !map->GetFilePath()) return false;
  for (const sMapBundle& bundle : client->bundleList) {
    if (!bundle.fromMod) continue;
    int32_t first = 0, end = 0;
    BundleRange(client, bundle, &first, &end);
    for (int32_t i = first; i < end; ++i)
      if (std::strcmp(MapItemName(client->mapList[i]), map->GetFilePath()) == 0) return true;
  }
  return false;
}

// Ties the page's buttons back to their maps through the name hash, since the buttons are named
// after map paths. Children without a name are skipped. If a path is listed twice, the later map
// wins.
void GameGUI::LoadMissionPageThumbnails(Item* page) {
  const GameClient* client = g_GameClient;
  if (!page || !client) return;
  for (Item* c = page->FirstChild(); c; c = c->NextSibling()) {
    const Map* found = nullptr;
    for (const Map* map : client->mapList)
      if (c->name.hash != 0 && c->name.hash == Utils::HashName(MapItemName(map))) found = map;
    if (found) SetMissionPicture(Find(c, "#MapThumbnail"), found->GetThumbnailPath(), IsModsMission(found));
  }
}

// Counterpart of LoadMissionPageThumbnails: the buttons stay and only their pictures are dropped,
// so the page can be loaded again later.
void GameGUI::ReleaseMissionPageThumbnails(Item* page) {
  if (!page) return;
  for (Item* c = page->FirstChild(); c; c = c->NextSibling()) SetDefaultImage(Find(c, "#MapThumbnail"));
}

void GameGUI::ChooseMission(int32_t index) {
  GameClient* client = g_GameClient;
  if (!client || index < 0 || index >= client->mapList.Count()) {
    g_Logger.Printf("[Warning] GameGUI::ChooseMission() no map %d in the map list, ignored\n", int(index));
    return;
  }
  // While the co-op host screen is shown, the choice only sets the map for that screen and no
  // mission starts.
  if (IsItemShown("Menu_Coop_Host")) {
    coopMapIndex = index;
    UpdateCoopHostScreen();
    // The card hid the main menu as if the mission started; the co-op
    // screen stays, and so does the menu beside it.
    g_EventSystem.TriggerEvent(GAME_GUI_OPEN_MAIN_MENU, nullptr);
    return;
  }
  HideModalItems();
  // The index is in place before the flag that asks for the restart is raised.
  client->currentMapIndex = index;
  s_Calls.setClientFlag(GAMECLIENT_RESTART_MAP);
}

// Updates the figures in place after a result, without rebuilding packs or pages. It stops at the
// first bundle that holds the map.
void GameGUI::ShowMissionInMissionSelect(const sMissionStats& result) {
  const GameClient* client = g_GameClient;
  if (!client) return;
  const uint32_t hash = Utils::HashName(result.mapName);
  for (int32_t b = 0; b < client->bundleList.Count(); ++b) {
    int32_t first = 0, end = 0;
    BundleRange(client, client->bundleList[b], &first, &end);
    for (int32_t i = first; i < end; ++i) {
      if (std::strcmp(MapItemName(client->mapList[i]), result.mapName) != 0) continue;
      Item* screen = FindScreen("Menu_MissionSelect");
      int32_t done = 0, stars = 0;
      CountBundleProgress(b, &done, &stars);
      char name[64];
      std::snprintf(name, sizeof(name), "#PackSelect_ButtonTemplate_%d", int(b));
      SetPackButtonProgress(Find(screen, name), done, end - first);
      SetCurrentPackProgress(screen, done, end - first, stars, 3 * (end - first));
      Item* list = Find(screen, "#MissionSelect_ItemList");
      // Null when the pages now built belong to a pack without this map; the pack's figures above
      // are updated all the same.
      if (Item* button = list ? list->FindChildByHash(hash) : nullptr)
        ShowStars(button, result.values[MISSIONVALUE_STARS]);
      return;
    }
  }
}

// ---------------------------------------------------------------- end screen

void GameGUI::OpenEndscreen() {
  // A screen already open is left as it is, so a repeated call does not trigger the events again.
  const Item* screen = FindScreen("Menu_Endscreen");
  if (screen && !screen->hidden) return;
  const GameClient* client = g_GameClient;
  const int32_t result = client ? client->missionStats.values[MISSIONVALUE_STARS] : 0;
  // At least one star counts as won. The co-op event follows the won or lost event and is sent
  // only with more than one player.
  g_EventSystem.TriggerEvent(result > 0 ? GAME_GUI_ENDSCREEN_WON : GAME_GUI_ENDSCREEN_LOST, nullptr);
  if (client && client->CountPlayers() > 1) g_EventSystem.TriggerEvent(GAME_GUI_ENDSCREEN_FIX_COOP, nullptr);
  g_ChromaState.outcome = result;
}

namespace {
// The end screen's reason line for the server's reason on a mission of the
// scenario type.
const char* EndscreenReason(const char* reason, int32_t scenarioType) {
  // One id serves the abduction and the VIP missions: the man who died is
  // the target of one and the VIP the squad came for in the others.
  const bool vip = scenarioType == SCENARIO_PROTECT_VIP || scenarioType == SCENARIO_EXTRACT_VIP;
  if (vip && reason && std::strcmp(reason, "@scenario_target_killed") == 0) return "@scenario_vip_killed";
  return reason;
}
}  // namespace

void GameGUI::FillEndscreen(const sMissionStats& r, const sMissionStats* best, int32_t squadXP) {
  Item* screen = FindScreen("Menu_Endscreen");
  if (!screen) return;
  const int32_t stars = r.values[MISSIONVALUE_STARS];
  // The stars.
  SetShown(Find(screen, "#NoStar"), stars == 0);
  // Just one of these items is shown for a result from 0 to 3, so each has to picture its whole
  // result by itself.
  SetShown(Find(screen, "#1Star"), stars == 1);
  SetShown(Find(screen, "#2Star"), stars == 2);
  SetShown(Find(screen, "#3Star"), stars == 3);
  // The map.
  const GameClient* client = g_GameClient;
  const Map* map = client ? client->map : nullptr;
  if (map) {
    SetMissionPicture(Find(screen, "#MapThumbnail"), map->GetThumbnailPath(), IsModsMission(map));
    SetText(screen, "#MapName", map->name ? map->name : "");
  }
  // The reason comes from the server: a text (or an "@" id), never a format.
  if (client) {
    // One byte longer than the client's field, so a text that fills the field still fits with its
    // terminator.
    char reason[sizeof(client->outcomeText) + 1];
    Utils::CopyString(reason, int(sizeof(reason)), client->outcomeText);
    SetText(screen, "#Reason", EndscreenReason(reason, map ? map->scenario.type : SCENARIO_NONE));
  }
  // The colours of a penalised figure and a clean one.
  const GUI::StaticText* badItem = Text(screen, "#BadResult");
  const GUI::StaticText* goodItem = Text(screen, "#GoodResult");
  // The layout can choose the colours through these two texts; the constants apply only where a
  // text is missing.
  const uint32_t bad = badItem ? badItem->color : kDefaultBadColor;
  const uint32_t good = goodItem ? goodItem->color : kDefaultGoodColor;
  // The mission's figures, coloured by their penalties.
  struct Figure {
    const char* item;
    // Index into both the values and the penalties of the result, so a figure and its colour
    // cannot come from different entries.
    int32_t value;
  };
  const Figure figures[] = {{"#Elapsed", MISSIONVALUE_ELAPSED_TIME_MSEC},
                            {"#Casualties", MISSIONVALUE_CASUALTIES},
                            {"#CivCasualties", MISSIONVALUE_CIV_CASUALTIES},
                            {"#Kills", MISSIONVALUE_KILLED_HOSTILES}};
  for (const Figure& f : figures) {
    GUI::StaticText* t = Text(screen, f.item);
    if (!t) continue;
    if (f.value == MISSIONVALUE_ELAPSED_TIME_MSEC) {
      char text[32];
      FormatTime(text, sizeof(text), r.values[f.value]);
      t->SetText(text);
    } else {
      t->SetTextFormat("%d", int(r.values[f.value]));
    }
    t->SetColor(r.penalties[f.value] ? bad : good);
  }
  // Experience earned by the squad, as its roster received it: an escorted
  // VIP's entry earns the roster nothing.
  if (GUI::StaticText* t = Text(screen, "#XP")) t->SetTextFormat("+%d", int(squadXP));
  // The best time so far.
  Item* bestTime = Find(screen, "#BestTime");
  // Without an earlier result both the time and its label are hidden, and the old text is left in
  // place unseen.
  SetShown(bestTime, best != nullptr);
  // Its label goes with it: no "Best time" beside an empty place.
  SetShown(Find(screen, "Endscreen_BestTimeLabel"), best != nullptr);
  if (best) {
    char text[32];
    FormatTime(text, sizeof(text), best->values[MISSIONVALUE_ELAPSED_TIME_MSEC]);
    SetText(screen, "#BestTime", text);
  }
}
