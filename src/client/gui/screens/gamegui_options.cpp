// The options page ("Menu_Options"): filled from the options, stepped
// through its value lists, written back, applied and saved; and the
// tutorial pages ("howtoplay").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/gui/gui_controls.h"
#include "client/gui/gui_slider.h"
#include "client/gui/gui_widgets.h"
#include "client/gui/guimanager.h"
#include "client/gui/screens/gamegui.h"
#include "client/render/texturemanager.h"
#include "client/scene/gamerenderer.h"
#include "client/scene/gamerenderer_frame.h"
#include "client/sound/soundmanager.h"
#include "core/options.h"
#include "platform/os_opengl.h"
#include "services/steam/steamlayer.h"
#include "common/mods/mods.h"

using GUI::Item;

namespace {
// The index in this list is the mode number kept in g_Options.mode: 0, 1 or 2. Stepping and
// applying both turn a label's text back into that index, so reordering the entries changes the
// meaning of saved options.
const char* const kDisplayModes[3] = {"@menu_options_windowed", "@menu_options_fullwindowed",
                                      "@menu_options_fullscreen"};
// The index is the value stored in g_Options.antialiasing. ApplyOptions treats 2 and above as the
// multisampled modes, so the two entries without multisampling have to stay in front.
const char* const kAntialiasing[5] = {"None", "FXAA", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
const char* const kSSAO[3] = {"Disabled", "High", "Ultra"};
constexpr uint32_t kAlphaMask = 0xFF000000u;
constexpr uint32_t kEnabledAlpha = 0xFF000000u;
// Same top byte as the mask, at 0x7F of 0xFF, which draws a disabled label at about half opacity.
constexpr uint32_t kDisabledAlpha = 0x7F000000u;

// Searches the options page first and falls back to the whole GUI, so a control placed outside
// "Menu_Options" is still found. Null when there is no GUI or no such item.
Item* Control(const char* name) {
  if (!g_GUIManager) return nullptr;
  Item* page = g_GUIManager->FindItem("Menu_Options");
  Item* found = page ? page->FindChild(name) : nullptr;
  return found ? found : g_GUIManager->FindItem(name);
}
// The dynamic_cast gives null both for a missing control and for one of another type. Callers test
// that one result and skip the option, so a layout without a control leaves its option as it was.
GUI::Slider* SliderControl(const char* name) { return dynamic_cast<GUI::Slider*>(Control(name)); }
GUI::Checkbox* CheckboxControl(const char* name) { return dynamic_cast<GUI::Checkbox*>(Control(name)); }
GUI::StaticText* TextControl(const char* name) { return dynamic_cast<GUI::StaticText*>(Control(name)); }
GUI::Editbox* EditControl(const char* name) { return dynamic_cast<GUI::Editbox*>(Control(name)); }

// Falls back to the id itself when there is no translation, so the strcmp in FindEntry is not
// handed a null pointer.
const char* Localised(const char* id) {
  const char* text = GUI::LookupText(id);
  return text ? text : id;
}

// The index of the label's text in the list (-1 when none matches).
int32_t FindEntry(const GUI::StaticText* label, const char* const* list, int32_t count, bool localised) {
  // A missing label counts as no match, which lets callers pass the result of TextControl
  // unchecked and test just for a negative index.
  if (!label) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (std::strcmp(label->GetText(), localised ? Localised(list[i]) : list[i]) == 0) return i;
  return -1;
}

void SetSlider(const char* name, float value) {
  if (GUI::Slider* s = SliderControl(name)) s->SetValue(value);
}
void SetCheckbox(const char* name, bool checked) {
  if (GUI::Checkbox* c = CheckboxControl(name)) c->SetState(checked ? 1 : 0, true);
}
void SetLabel(const char* name, const char* text) {
  if (GUI::StaticText* t = TextControl(name)) t->SetText(text);
}

// Changes input alone. The greyed look of the resolution text is set separately through its colour
// in RefreshResolutionOption.
void SetEnabled(Item* item, bool enabled) {
  if (item) item->acceptInput = enabled;
}

// The resolution written in the label; false when it holds none.
bool ParseResolution(const GUI::StaticText* label, int32_t* w, int32_t* h) {
  int x = 0, y = 0;
  // Both numbers must be read and be positive, so an empty label, as in windowed mode, is refused
  // and the outputs stay untouched.
  if (!label || std::sscanf(label->GetText(), "%dx%d", &x, &y) != 2 || x <= 0 || y <= 0) return false;
  *w = x;
  *h = y;
  return true;
}

// Writes the same "1920x1080" form that ParseResolution and ApplyOptions scan back. The label is
// where the chosen size is held until it is applied, so the two formats have to stay in step.
void SetResolutionLabel(GUI::StaticText* label, int32_t w, int32_t h) {
  if (label) label->SetTextFormat("%dx%d", int(w), int(h));
}
}  // namespace

// Clears the list, then puts English first, so index 0 exists even without mods. The entries taken
// from mods are pointers into the mods' own text, which is why the list is built afresh for a step
// instead of being kept.
void GameGUI::GetLanguages(Array<const char*>& out) {
  out.Clear();
  out.Add("English");
  if (!g_Mods) return;
  for (int32_t i = 0; i < g_Mods->Count(); ++i) {
    const Mods::sMod* mod = g_Mods->Get(i);
    // A mod counts as a language when it has both a nonzero hash and a text.
    if (mod && mod->languageMod.hash != 0 && mod->languageMod.text) out.Add(mod->languageMod.text);
  }
}

// Copies the stored options into the controls. Changes made on the page live in the controls alone
// until ApplyOptions reads them back, so calling this again drops unapplied edits.
void GameGUI::LoadOptionsPage() {
  SetSlider("Options_Gore", float(g_Options.gore));
  SetSlider("Options_ScrollSpeed", g_Options.scrollScreenEdgeSpeed);
  SetSlider("Options_Music_Volume", g_Options.musicVolume);
  SetSlider("Options_Game_Volume", g_Options.gameVolume);
  SetSlider("Options_Master_Volume", g_Options.masterVolume);
  SetCheckbox("Options_KeepPlans", g_Options.keepPlans);
  SetCheckbox("Options_DynamicReverb", g_Options.dynamicReverb);
  SetCheckbox("Options_VSync", g_Options.vsync != 0);
  SetCheckbox("Options_TextureQuality", g_Options.textureQuality > 0);
  // The box knows two states: a scale anywhere below full shows as checked, and applying then
  // writes kRenderScaleLow.
  SetCheckbox("Options_HalfSizeScene", g_Options.renderScale < Options::kRenderScaleFull);
  RefreshResolutionOption(g_Options.mode);
  // An empty stored language means English, and ApplyOptions makes the same substitution when it
  // looks for a change.
  SetLabel("Options_Language", g_Options.language[0] ? g_Options.language : "English");
  // The stored number is used as an array index, so it is clamped first: a value of 7 would
  // otherwise read past the three entries.
  const int32_t mode = std::clamp(g_Options.mode, 0, 2);
  SetLabel("Options_DisplayMode", kDisplayModes[mode]);
  SetLabel("Options_Antialiasing", kAntialiasing[std::clamp(g_Options.antialiasing, 0, 4)]);
  SetLabel("Options_SSAO", kSSAO[std::clamp(g_Options.ssao, 0, 2)]);
  if (GUI::Editbox* name = EditControl("Options_PlayerName"))
    if (name->text) name->text->SetTextFormat("%s", g_Options.callSign);
}

// Takes the mode shown on the page, which may differ from the applied one in g_Options.mode while
// the player is still stepping. The size can be chosen in mode 2 alone; the other modes disable
// the two step buttons and fade the text.
void GameGUI::RefreshResolutionOption(int32_t mode) {
  GUI::StaticText* label = TextControl("Options_Resolution");
  const bool enabled = mode == 2;
  if (mode == 2) {
    // Already in fullscreen, the stored size is the current choice. Coming from another mode, the
    // stored size belongs to that mode, so the desktop's size is offered as the starting point.
    if (g_Options.mode == 2)
      SetResolutionLabel(label, g_Options.width, g_Options.height);
    else
      SetResolutionLabel(label, g_Options.desktopWidth, g_Options.desktopHeight);
  } else if (mode == 1) {
    SetResolutionLabel(label, g_Options.desktopWidth, g_Options.desktopHeight);
  } else if (label) {
    label->SetText("");
  }
  SetEnabled(Control("Options_ResBut1"), enabled);
  SetEnabled(Control("Options_ResBut2"), enabled);
  // Replaces the alpha byte and keeps the colour: 0xFFC0A080 becomes 0x7FC0A080 when disabled, and
  // returns to full alpha when enabled.
  if (label) label->SetColor((label->color & ~kAlphaMask) | (enabled ? kEnabledAlpha : kDisabledAlpha));
}

namespace {
// The label's own text is the state: it is looked up in the list, moved one entry and written
// back. A text that matches no entry is left alone.
void StepListLabel(const char* name, const char* const* list, int32_t count, int32_t step, bool localised) {
  GUI::StaticText* label = TextControl(name);
  const int32_t i = FindEntry(label, list, count, localised);
  if (i < 0) return;
  // Stops at the ends instead of wrapping. With 5 entries, a step forward from 4 gives min(5, 4) =
  // 4, and a step back from 0 gives max(-1, 0) = 0. A step of 0 counts as forward.
  const int32_t next = step < 0 ? std::max(i - 1, 0) : std::min(i + 1, count - 1);
  label->SetText(list[next]);
}
}  // namespace

void GameGUI::StepSSAOOption(int32_t step) { StepListLabel("Options_SSAO", kSSAO, 3, step, false); }

void GameGUI::StepAntialiasingOption(int32_t step) {
  StepListLabel("Options_Antialiasing", kAntialiasing, 5, step, false);
}

void GameGUI::StepDisplayModeOption(int32_t step) {
  StepListLabel("Options_DisplayMode", kDisplayModes, 3, step, true);
  // The new mode is read back from the label, since StepListLabel returns nothing. The resolution
  // line must follow it before anything is applied.
  const int32_t mode = FindEntry(TextControl("Options_DisplayMode"), kDisplayModes, 3, true);
  if (mode >= 0) RefreshResolutionOption(mode);
}

void GameGUI::StepResolutionOption(int32_t step) {
  GUI::StaticText* label = TextControl("Options_Resolution");
  const int32_t count = g_SupportedResolutions.Count();
  if (!label || count == 0) return;  // nothing to step to: the size stays
  int32_t w = 0, h = 0;
  // Starts one past the end to mark a size that is not in the list. With 4 entries i is 4, and
  // both directions then land on entry 3, the smallest size: min(5, 3) and max(3, 0).
  int32_t i = count;
  if (ParseResolution(label, &w, &h))
    for (int32_t k = 0; k < count; ++k)
      if (g_SupportedResolutions[k].width == w && g_SupportedResolutions[k].height == h) {
        i = k;
        break;
      }
  // The list runs from the largest size down: "previous" is the next entry.
  const int32_t next = step < 0 ? std::min(i + 1, count - 1) : std::max(i - 1, 0);
  SetResolutionLabel(label, g_SupportedResolutions[next].width, g_SupportedResolutions[next].height);
}

// Moves by one entry through WrapIndex over 0 to count - 1, where the other lists are clamped at
// their ends. A label whose language is no longer offered is not changed.
void GameGUI::StepLanguageOption(int32_t step) {
  GUI::StaticText* label = TextControl("#Options_Language");
  if (!label) label = TextControl("Options_Language");
  if (!label) return;
  Array<const char*> languages;
  GetLanguages(languages);
  const int32_t count = languages.Count();
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(label->GetText(), languages[i]) != 0) continue;
    label->SetText(languages[WrapIndex(i + (step < 0 ? -1 : 1), 0, count - 1)]);
    return;
  }
}

// Reads the controls back into g_Options, applies what can change while running, saves, and offers
// a restart for the rest. The old values must stay in place until they have been compared, so the
// comparisons come before the assignments.
void GameGUI::ApplyOptions() {
  sOptions& o = g_Options;
  bool restart = false;
  // 1-3: game and sound.
  if (GUI::Slider* s = SliderControl("Options_Gore")) o.gore = int(std::trunc(s->value + 0.5f));
  if (GUI::Checkbox* c = CheckboxControl("Options_KeepPlans")) o.keepPlans = c->state != 0;
  if (GUI::Slider* s = SliderControl("Options_ScrollSpeed")) o.scrollScreenEdgeSpeed = s->value;
  if (GUI::Slider* s = SliderControl("Options_Music_Volume")) o.musicVolume = s->value;
  if (GUI::Slider* s = SliderControl("Options_Game_Volume")) o.gameVolume = s->value;
  if (GUI::Slider* s = SliderControl("Options_Master_Volume")) o.masterVolume = s->value;
  if (GUI::Checkbox* c = CheckboxControl("Options_DynamicReverb")) {
    const bool reverb = c->state != 0;
    // Compared before the new value is stored; the other way round the change would go unnoticed.
    // The |= keeps a restart already asked for.
    restart |= reverb != o.dynamicReverb;
    o.dynamicReverb = reverb;
  }
  // Comes after the three volume sliders are read, so one call passes on the new levels together.
  SoundManager::SetVolumes(o.masterVolume, o.musicVolume, o.gameVolume);
  // The call sign: kept, and the name the next co-op game shows.
  if (const GUI::Editbox* name = EditControl("Options_PlayerName"))
    if (std::strcmp(name->GetText(), o.callSign) != 0) {
      // SetCallSign runs first, and the name is then taken from o.callSign instead of the box, so
      // the Steam layer shows the name as the options hold it.
      Options::SetCallSign(name->GetText());
      if (SteamLayer* layer = SteamLayer_Global()) layer->SetPersonaName(o.callSign);
    }

  // 4-5: display mode and size.
  int32_t mode = FindEntry(TextControl("Options_DisplayMode"), kDisplayModes, 3, true);
  // No recognisable mode on the page means no change of mode.
  if (mode < 0) mode = o.mode;
  int32_t w = o.width, h = o.height;
  if (mode != 0) {
    int x = 0, y = 0;
    const GUI::StaticText* label = TextControl("Options_Resolution");
    // At least two numbers are needed; the suppressed %*s is not counted, so text after the size
    // is tolerated. When the label cannot be read, the stored size stands.
    if (label && std::sscanf(label->GetText(), "%dx%d %*s", &x, &y) >= 2 && x > 0 && y > 0) {
      w = x;
      h = y;
    }
  } else if (o.mode != 0) {
    // Going from another mode to windowed, the label is empty, so a size is picked: the second
    // largest supported one, or three quarters of the desktop. A 1920x1080 desktop gives 1440x810.
    // If the game is windowed already, its size stays as it is.
    if (g_SupportedResolutions.Count() >= 2) {
      w = g_SupportedResolutions[1].width;
      h = g_SupportedResolutions[1].height;
    } else {
      w = int32_t(float(o.desktopWidth) * 0.75f);
      h = int32_t(float(o.desktopHeight) * 0.75f);
    }
  }

  // 6: language.
  if (const GUI::StaticText* label = TextControl("Options_Language")) {
    const char* language = label->GetText();
    const char* current = o.language[0] ? o.language : "English";
    if (language[0] && std::strcmp(language, current) != 0) {
      restart = true;
      // Bounded by the size of the field: a longer name is cut and still ends in a null.
      std::snprintf(o.language, sizeof(o.language), "%s", language);
    }
  }
  // A new resolution or window mode asks for a restart.
  if (w != o.width || h != o.height || mode != o.mode) restart = true;
  o.width = w;
  o.height = h;
  o.mode = mode;

  // 8: at once.
  if (GUI::Checkbox* c = CheckboxControl("Options_VSync")) {
    o.vsync = c->state != 0 ? 1 : 0;
    OS_SetSwapInterval(o.vsync);
  }
  // 9: only the multisampled modes need a new window.
  const int32_t aa = FindEntry(TextControl("Options_Antialiasing"), kAntialiasing, 5, false);
  // Taken before either input changes, because both the anti-aliasing mode and the render scale
  // enter into it. The comparison further down then covers a change of one or of both.
  const int32_t sceneScaleWas = Frame::SceneScaleOf(o.antialiasing, o.renderScale);
  if (aa >= 0 && aa != o.antialiasing) {
    if (aa >= 2) restart = true;
    o.antialiasing = aa;
  }
  if (GUI::Checkbox* c = CheckboxControl("Options_HalfSizeScene"))
    o.renderScale = c->state != 0 ? Options::kRenderScaleLow : Options::kRenderScaleFull;
  // The scene's targets follow at once (anti-aliasing draws at the window's size).
  if (!restart && g_GameRenderer && Frame::SceneScaleOf(o.antialiasing, o.renderScale) != sceneScaleWas)
    Game::ResizeFramebuffers();
  // Texture quality, applied at once.
  if (GUI::Checkbox* c = CheckboxControl("Options_TextureQuality")) {
    const int32_t quality = c->state != 0 ? 1 : 0;
    // Applies the quality to the textures just when it has changed, so pressing apply for another
    // option does not trigger that work.
    if (quality != o.textureQuality) {
      o.textureQuality = quality;
      g_TextureManager.ApplyQualityToAll();
    }
  }
  // Ambient occlusion.
  const int32_t ssao = FindEntry(TextControl("Options_SSAO"), kSSAO, 3, false);
  if (ssao >= 0) o.ssao = ssao;

  // Saved; a restart is offered when needed.
  Options::Save();
  // The options are saved by now, so leaving here loses nothing.
  if (!restart || !g_GUIManager) return;
  // A layout may bring its own restart box; without one the general message box is used.
  if (Item* box = g_GUIManager->FindItem("#MessageBox_ResolutionChanged_Restart"))
    box->Show();
  else
    g_GUIManager->ShowMessageBoxOK("@game_restart_required_title", "@game_restart_required_line");
}

// The page being shown is the list's one child that is not hidden, so no index is kept. Stepping
// hides it and shows its neighbour, wrapping from the last page to the first and back.
void GameGUI::StepTutorialPage(int32_t step) {
  Item* page = g_GUIManager ? g_GUIManager->FindItem("howtoplay") : nullptr;
  Item* list = page ? page->FindChild("howtoplay_tut_list") : nullptr;
  // An empty list must leave here, because the line that finds the last page dereferences
  // children.last.
  if (!list || !list->FirstChild()) return;
  Item* first = list->FirstChild();
  Item* last = list->children.last->owner;
  for (Item* c = first; c;) {
    if (c->hidden) {
      c = c->NextSibling();
      continue;
    }
    Item* neighbour = nullptr;
    if (step > 0)
      neighbour = c->NextSibling() ? c->NextSibling() : first;
    else
      neighbour = c->node.prev ? c->node.prev->owner : last;
    c->Hide();
    neighbour->Show();
    // Continues after the page just shown, so that it is not stepped a second time. Stepping
    // forward from page 1 of 3 shows page 2 and goes on at the hidden page 3. With a single page
    // the neighbour is the page itself, which ends up shown again.
    c = neighbour->NextSibling();
  }
}
