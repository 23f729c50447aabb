// The server's pure rules: stepping, speed, tick length, outcome, stars and
// the investigation grid's size.
#include <gtest/gtest.h>

#include <cstring>

#include "common/gameplay/cellgrid.h"
#include "server/game_server/game_server.h"

namespace {
// One row of input and expected plan. The accumulator and elapsed times are in microseconds while
// stepMs is in milliseconds, so an accumulator of 900 is 0.9 ms waiting to be used.
struct StepCase {
  const char* what;
  uint64_t accumulator, elapsed;
  int32_t clients, fps;
  int32_t stepMs, steps;
  // True in the row where steps are thrown away. Reaching three steps is not enough: 75 ms at 25
  // ms a step gives exactly three and stays false.
  bool skipping;
  uint64_t accumulatorAfter;
  // The default lets rows that drop nothing leave the value out.
  int32_t dropped = 0;
};

// The rows cover two ways of planning. With no client or one, the whole milliseconds become a
// single step, unless they exceed 200, when one fixed step of 1000 / 40 = 25 ms runs and the rest
// is forgotten. With two or more clients the steps have the fixed length and at most three run:
// 300 ms holds 12 steps of 25 ms, so 3 run and 9 are dropped.
TEST(ServerRules, StepsFromTheClock) {
  const StepCase cases[] = {
      {"first update sees the whole clock: one fixed step", 0, 5000000, 1, 40, 25, 1, false, 0},
      {"0.9 ms carries over", 0, 900, 1, 40, 0, 0, false, 900},
      {"the carried rest joins the next frame", 900, 1300, 1, 40, 2, 1, false, 200},
      {"exactly 200 ms is still one whole step", 0, 200000, 1, 40, 200, 1, false, 0},
      {"201 ms becomes a fixed step", 0, 201000, 0, 40, 25, 1, false, 0},
      {"no client steps like one", 0, 16000, 0, 40, 16, 1, false, 0},
      {"two clients, 300 ms: three fixed steps, the rest dropped", 0, 300000, 2, 40, 25, 3, true, 0, 9},
      {"two clients, 30 ms: one step, 5 ms carried", 0, 30000, 2, 40, 25, 1, false, 5000},
      {"two clients, 75 ms: three steps, no skipping", 0, 75000, 2, 40, 25, 3, false, 0},
      {"four clients at 999 FPS: 1 ms steps", 0, 2500, 4, 999, 1, 2, false, 500},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t acc = c.accumulator;
    // PlanSteps changes acc in place, adding the elapsed time and leaving what no step used: 900 +
    // 1300 = 2200 us gives a 2 ms step and leaves 200.
    const GameServer::sStepPlan plan = GameServer::PlanSteps(&acc, c.elapsed, c.clients, c.fps);
    // The product turns the step length into 0 when no step is planned, so such a row makes no
    // demand on the stepMs the plan then holds.
    EXPECT_EQ(plan.stepMs * (plan.steps > 0), c.stepMs);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_EQ(plan.frameSkipping, c.skipping);
    EXPECT_EQ(acc, c.accumulatorAfter);
    EXPECT_EQ(plan.droppedSteps, c.dropped);
  }
}

// A finished mission slows down to a floor of 0.05, even with the slow-motion flag set, whose own
// floor while running is 0.1. Without the flag a running game speeds up and is capped at 1.0, also
// from above, as the 4.0 row shows.
TEST(ServerRules, SpeedFactorAndTickLength) {
  struct Case {
    float factor;
    int32_t runState;
    uint32_t flags;
    float expected;
  } cases[] = {
      {1.0f, RUNSTATE_OVER, 0, 0.95f},
      {0.05f, RUNSTATE_OVER, 0, 0.05f},
      {0.052f, RUNSTATE_OVER, GAMEFLAG_SLOWMO, 0.05f},
      {1.0f, RUNSTATE_RUNNING, GAMEFLAG_SLOWMO, 0.97f},
      {0.1f, RUNSTATE_RUNNING, GAMEFLAG_SLOWMO, 0.1f},
      {0.1f, RUNSTATE_RUNNING, 0, 0.12f},
      {0.9f, RUNSTATE_RUNNING, 0, 1.0f},
      {4.0f, RUNSTATE_RUNNING, 0, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(GameServer::NextSpeedFactor(c.factor, c.runState, c.flags), c.expected) << c.factor;
  // From slow motion's floor back to full speed within 13 ticks.
  float f = 0.1f;
  // Growth is by a factor, 0.1 to 0.12 being 1.2 times: twelve ticks reach about 0.89 and the
  // thirteenth hits the cap. The limit of 100 ends the loop if the factor stops short of 1.0.
  int ticks = 0;
  while (f < 1.0f && ticks < 100) f = GameServer::NextSpeedFactor(f, RUNSTATE_RUNNING, 0), ++ticks;
  EXPECT_EQ(ticks, 13);

  // The scaled length is cut, not rounded, and is at least 1 ms: 25 * 0.5 = 12.5 gives 12, 3 *
  // 0.97 = 2.91 gives 2, and 0.05 or a negative product gives 1.
  EXPECT_EQ(GameServer::ScaledTickLength(1, 0.05f), 1);
  EXPECT_EQ(GameServer::ScaledTickLength(25, 0.5f), 12);
  EXPECT_EQ(GameServer::ScaledTickLength(25, 1.0f), 25);
  EXPECT_EQ(GameServer::ScaledTickLength(3, 0.97f), 2);
  EXPECT_EQ(GameServer::ScaledTickLength(25, -1.0f), 1);
}

// Builds the counts by position, so a row has to write out the zeros before the last value it
// needs. Troopers given here count as both alive and free.
GameServer::sHumanCounts Counts(uint32_t troopersFree, uint32_t hostilesAlive, uint32_t hostilesSecured,
                                uint32_t hostagesAlive = 0, uint32_t hostagesDead = 0,
                                uint32_t rescuedAlive = 0, uint32_t vipsAlive = 0, uint32_t vipsDead = 0,
                                uint32_t vipsSecured = 0, uint32_t vipsRescued = 0) {
  GameServer::sHumanCounts c;
  c.alive[0] = troopersFree;
  c.freeTroopers = troopersFree;
  c.alive[1] = hostilesAlive;
  c.hostilesAliveSecured = hostilesSecured;
  c.alive[2] = hostagesAlive;
  c.dead[2] = hostagesDead;
  // Rescued hostages have their own group and are not part of alive[2]; a row with everyone
  // rescued therefore has no hostages alive there.
  c.alive[4] = rescuedAlive;
  c.vipsAlive = vipsAlive;
  c.vipsDead = vipsDead;
  c.vipsAliveSecured = vipsSecured;
  c.vipsAliveRescued = vipsRescued;
  return c;
}

// Outcome 0 is undecided, 1 won and 2 lost. The base result looks at the troopers first, so no
// free trooper and no hostile is a loss. Scenarios differ in how they treat it: Abduction keeps a
// base loss but overrides a base win when a VIP is dead or unsecured, while ExtractVIP keeps the
// base win despite a dead VIP.
TEST(ServerRules, MissionOutcomeByScenario) {
  struct Case {
    const char* what;
    GameServer::sHumanCounts counts;
    int32_t scenario;
    int32_t outcome;
    const char* text;
  } cases[] = {
      {"None never ends, even with all troopers dead", Counts(0, 3, 0), 0, 0, nullptr},
      {"ClearHostiles: no free trooper", Counts(0, 3, 0), 1, 2, "@scenario_team_killed"},
      {"ClearHostiles: every hostile dead", Counts(2, 0, 0), 1, 1, "@scenario_clear_win"},
      {"ClearHostiles: every alive hostile secured", Counts(2, 2, 2), 1, 1, "@scenario_clear_win"},
      {"ClearHostiles: a hostile free", Counts(2, 2, 1), 1, 0, nullptr},
      {"BombDefusal takes the base result", Counts(1, 0, 0), 3, 1, "@scenario_clear_win"},
      {"an unknown scenario takes the base result", Counts(0, 0, 0), 9, 2, "@scenario_team_killed"},
      {"HostageRescue: hostiles gone, hostages left", Counts(1, 0, 0, 2), 2, 1, "@scenario_clear_win"},
      {"HostageRescue: troopers dead first", Counts(0, 1, 0, 0, 2, 0), 2, 2, "@scenario_team_killed"},
      {"HostageRescue: hostages still alive", Counts(1, 1, 0, 1), 2, 0, nullptr},
      {"HostageRescue: all rescued", Counts(1, 1, 0, 0, 0, 2), 2, 1, "@scenario_hostage_win_all"},
      {"HostageRescue: some rescued, one dead", Counts(1, 1, 0, 0, 1, 1), 2, 1, "@scenario_hostage_win"},
      {"HostageRescue: none rescued", Counts(1, 1, 0, 0, 2, 0), 2, 2, "@scenario_hostage_lose_all"},
      {"Abduction without a VIP", Counts(1, 2, 0), 4, 1, "@scenario_abduction_win"},
      {"Abduction: base lost stays lost", Counts(0, 2, 0, 0, 0, 0, 1, 0, 1, 1), 4, 2,
       "@scenario_team_killed"},
      {"Abduction: a dead VIP", Counts(1, 0, 0, 0, 0, 0, 0, 1), 4, 2, "@scenario_target_killed"},
      {"Abduction: a VIP not yet secured", Counts(1, 0, 0, 0, 0, 0, 2, 0, 1), 4, 0, nullptr},
      {"Abduction: secured, hostiles left, not rescued", Counts(1, 1, 0, 0, 0, 0, 1, 0, 1, 0), 4, 0, nullptr},
      {"Abduction: secured and rescued", Counts(1, 1, 0, 0, 0, 0, 1, 0, 1, 1), 4, 1,
       "@scenario_abduction_win"},
      {"StopExecution: a dead hostage", Counts(1, 1, 0, 1, 1), 5, 2, "@scenario_hostage_lose"},
      {"StopExecution: undecided", Counts(1, 1, 0, 1, 0), 5, 0, nullptr},
      {"ProtectVIP without a VIP", Counts(1, 1, 0), 6, 1, "@scenario_rescue_win"},
      {"ProtectVIP: a dead VIP", Counts(1, 1, 0, 0, 0, 0, 1, 1), 6, 2, "@scenario_target_killed"},
      {"ExtractVIP: not all rescued", Counts(1, 1, 0, 0, 0, 0, 2, 0, 2, 1), 7, 0, nullptr},
      {"ExtractVIP: base decided first", Counts(1, 0, 0, 0, 0, 0, 2, 1), 7, 1, "@scenario_clear_win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as null for each row, so an undecided outcome must leave it without a text.
    const char* text = nullptr;
    EXPECT_EQ(GameServer::DecideOutcome(c.counts, c.scenario, &text), c.outcome);
    if (c.text)
      EXPECT_STREQ(text, c.text);
    else
      EXPECT_EQ(text, nullptr);
  }
}

// A win starts at three stars, loses one per penalty and keeps at least one: four penalties would
// give -1 and still yield 1. A dead hostage in HostageRescue sets the result to 1 directly. A loss
// gives 0 stars and marks no penalty.
TEST(ServerRules, StarsAndReferenceTimes) {
  struct Case {
    const char* what;
    bool won;
    // Both times are compared in whole seconds, and the star is lost only when the elapsed one is
    // greater: 300900 ms is 300 and keeps it, 301000 ms is 301 and does not. A reference that cuts
    // to 0 s sets no limit.
    int32_t scenario, referenceMs, elapsedMs;
    int32_t casualties, civilians, hostiles, killed, hostagesDead;
    int32_t stars;
    // Indices of the penalties expected to be set, in ascending order because the loop below
    // collects them that way.
    std::vector<int> flags;
  } cases[] = {
      {"clean win", true, 1, 0, 50000, 0, 0, 3, 3, 0, 3, {}},
      {"lost", false, 1, 0, 50000, 4, 1, 3, 0, 1, 0, {}},
      {"a trooper died", true, 1, 0, 1000, 1, 0, 3, 3, 0, 2, {3}},
      {"a trooper and a civilian", true, 1, 0, 1000, 1, 1, 3, 3, 0, 1, {3, 4}},
      {"hostiles left outside HostageRescue", true, 1, 0, 1000, 0, 0, 3, 2, 0, 2, {6}},
      {"hostiles left in HostageRescue", true, 2, 0, 1000, 0, 0, 3, 2, 0, 3, {}},
      {"a hostage died: exactly 1", true, 2, 0, 1000, 0, 0, 3, 3, 1, 1, {8}},
      {"300 s reference, 300.9 s keeps the star", true, 1, 300000, 300900, 0, 0, 1, 1, 0, 3, {}},
      {"300 s reference, 301 s loses it", true, 1, 300000, 301000, 0, 0, 1, 1, 0, 2, {2}},
      {"90.5 s counts as 90: 90.999 s keeps", true, 1, 90500, 90999, 0, 0, 1, 1, 0, 3, {}},
      {"90.5 s counts as 90: 91 s loses", true, 1, 90500, 91000, 0, 0, 1, 1, 0, 2, {2}},
      {"a reference below 1 s never costs", true, 1, 900, 100000, 0, 0, 1, 1, 0, 3, {}},
      {"at least one star", true, 1, 10000, 20000, 1, 1, 3, 1, 0, 1, {2, 3, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so penalties marked by one case cannot show up in the next.
    sMissionStats stats;
    stats.values[MISSIONVALUE_ELAPSED_TIME_MSEC] = c.elapsedMs;
    stats.values[MISSIONVALUE_CASUALTIES] = c.casualties;
    stats.values[MISSIONVALUE_CIV_CASUALTIES] = c.civilians;
    stats.values[MISSIONVALUE_NUM_HOSTILES] = c.hostiles;
    stats.values[MISSIONVALUE_KILLED_HOSTILES] = c.killed;
    stats.values[MISSIONVALUE_HOSTAGE_CASUALTIES] = c.hostagesDead;
    // This call also marks the penalties in stats, so it has to come before they are collected.
    EXPECT_EQ(GameServer::ComputeStars(&stats, c.won, c.scenario, c.referenceMs), c.stars);
    std::vector<int> flags;
    for (int i = 0; i < MISSIONVALUE_COUNT; ++i)
      if (stats.penalties[i]) flags.push_back(i);
    EXPECT_EQ(flags, c.flags);
  }
}

// The size is 2 * round(range / 8) + 1, which is odd and so leaves a middle cell: 24 gives 2 * 3 +
// 1 = 7. Zero and negative ranges give the single middle cell.
TEST(ServerRules, InvestigationGridSize) {
  EXPECT_EQ(GameServer::CellGridCells(10), 3);  // round(1.25) = 1
  EXPECT_EQ(GameServer::CellGridCells(0), 1);
  EXPECT_EQ(GameServer::CellGridCells(-20), 1);
  EXPECT_EQ(GameServer::CellGridCells(12), 5);  // round(1.5) = 2
  EXPECT_EQ(GameServer::CellGridCells(24), 7);
  CellGrid grid;
  grid.width = 7;
  grid.height = 7;
  // The index is column + row * width with the origin in the middle cell, 3 of 0 to 6. Between 1.9
  // and 2.1 the position crosses into column 4.
  EXPECT_EQ(grid.GetCellIndex(1.9f, 0.0f), 3 + 3 * 7);
  EXPECT_EQ(grid.GetCellIndex(2.1f, 0.0f), 4 + 3 * 7);
  // Positions outside the grid are clamped to its edge, here to column 0 and row 6, so the index
  // stays in range.
  EXPECT_EQ(grid.GetCellIndex(-100.0f, 100.0f), 0 + 6 * 7);
}
}  // namespace
