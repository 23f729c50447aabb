/*
 * Loads experience values and rank thresholds from one XML file into static tables and looks up a
 * trooper's rank. Init empties the tables, fills xpPerUnit by matching row names against
 * g_TrooperStatNames, then appends both rank lists in file order. GetRankForXP returns a pointer
 * into trooperRanks, so it must not be kept across Clear or another Init.
 */
#include "common/ranksandxp.h"

#include <tinyxml2.h>

#include <cstring>

#include "common/entitytemplates/templatexml.h"
#include "core/filemanager.h"
#include "core/log.h"
#include "core/modfallback.h"
#include "core/utils.h"

using tinyxml2::XMLElement;

int32_t RanksAndXP::xpPerUnit[TROOPERSTAT_COUNT] = {};
Array<RanksAndXP::sTrooperRank> RanksAndXP::trooperRanks;
Array<RanksAndXP::sRosterRank> RanksAndXP::rosterRanks;

namespace {
int32_t ReadIntOr0(const XMLElement* e, const char* name) {
  int32_t v = 0;
  TemplateXML::ReadInt(e, name, v);
  return v;
}

int32_t CountChildren(const XMLElement* e, const char* name) {
  int32_t n = 0;
  for (const XMLElement* c = e ? e->FirstChildElement(name) : nullptr; c; c = c->NextSiblingElement(name)) ++n;
  return n;
}

// Child elements count as rows whatever their tag. A row without xpPerUnit leaves the stat's value
// alone; when two rows set the same stat, the later one wins.
void LoadXPGainTable(const XMLElement* table) {
  for (const XMLElement* row = table ? table->FirstChildElement() : nullptr; row; row = row->NextSiblingElement()) {
    const char* name = row->Attribute("name");
    int32_t stat = -1;
    for (int32_t i = 0; name && i < TROOPERSTAT_COUNT; ++i)
      if (strcmp(name, g_TrooperStatNames[i]) == 0) {
        stat = i;
        break;
      }
    // Still -1 for a missing name as well as an unknown one; only this row is dropped.
    if (stat < 0) {
      g_Logger.Printf("[Error] XPCalculator::LoadXPGainTable(): Incorrect stat name %s\n", name ? name : "");
      continue;
    }
    if (const char* text = row->Attribute("xpPerUnit")) {
      int32_t v = 0;
      TemplateXML::ParseInt(text, v);
      RanksAndXP::xpPerUnit[stat] = v;
    }
  }
}
}  // namespace

void RanksAndXP::Clear() {
  trooperRanks.Free();
  rosterRanks.Free();
  for (int32_t& v : xpPerUnit) v = 0;
}

void RanksAndXP::Init() {
  g_Logger.Printf("RanksAndXP::Init() ...\n");
  Clear();
  tinyxml2::XMLDocument doc;
  const XMLElement* root = ModFallback("data/ranks_and_xp_tables.xml").LoadXML(&doc, "RanksAndXP::Init()");
  if (!root) return;

  LoadXPGainTable(root->FirstChildElement("XPGainTable"));

  const XMLElement* troopers = root->FirstChildElement("TrooperRanks");
  trooperRanks.Reserve(CountChildren(troopers, "Rank"));
  for (const XMLElement* r = troopers ? troopers->FirstChildElement("Rank") : nullptr; r;
       r = r->NextSiblingElement("Rank")) {
    sTrooperRank rank;
    // Taken before Add, so it equals the entry's place in trooperRanks.
    rank.index = trooperRanks.Count();
    Utils::CopyString(rank.name, sizeof(rank.name), r->Attribute("name"));
    Utils::CopyString(rank.img, sizeof(rank.img), r->Attribute("img"));
    rank.xpNeeded = ReadIntOr0(r, "xpNeeded");
    trooperRanks.Add(rank);
  }

  const XMLElement* roster = root->FirstChildElement("RosterRanks");
  rosterRanks.Reserve(CountChildren(roster, "Rank"));
  for (const XMLElement* r = roster ? roster->FirstChildElement("Rank") : nullptr; r;
       r = r->NextSiblingElement("Rank")) {
    sRosterRank rank;
    rank.index = rosterRanks.Count();
    Utils::CopyString(rank.badge, sizeof(rank.badge), r->Attribute("badge"));
    rank.xpNeeded = ReadIntOr0(r, "xpNeeded");
    rosterRanks.Add(rank);
  }
}

const RanksAndXP::sTrooperRank* RanksAndXP::GetRankForXP(int32_t xp) {
  const int32_t n = trooperRanks.Count();
  if (n == 0) return nullptr;
  // Relies on the file listing ranks by rising xpNeeded. With 0, 100 and 300, xp 150 stops at i =
  // 2 and gives entry 1; xp 100 does too, as an equal threshold counts as reached.
  for (int32_t i = 0; i < n; ++i)
    if (trooperRanks[i].xpNeeded > xp) return &trooperRanks[i > 0 ? i - 1 : 0];
  return &trooperRanks[n - 1];
}
