// The human command queue: 16 records addressed by two counters, back and
// front insertion, removal, overflow.
#include <gtest/gtest.h>

#include <vector>

#include "core/net_test_support.h"
#include "server/human_server/humancommandqueue.h"

namespace {

// Checks the command queue from outside by tagging commands with slot numbers and reading them
// back in queue order. Commands go in at either end through HumanCommand_Add and leave through Pop
// or RemoveAt, while the push and pop counters decide which of the 16 records a position falls on.
// Because records are reused in place, the tests compare record addresses as well as contents.
// This handler is a placeholder that is only stored and compared, as no test here runs a command.
bool Done(Human_Server*, sHumanCommand*) { return true; }

// Queue positions as (type, slot) pairs, head first.
std::vector<std::pair<int32_t, int32_t>> Contents(HumanCommandQueue& q) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (uint32_t i = 0; i < q.Count(); ++i) out.emplace_back(q.At(i).type, q.At(i).slot);
  return out;
}

// Passes a refused command on as null, so callers can test for it. The slot is written after the
// add and serves as a tag to tell commands of one type apart.
sHumanCommand* Add(HumanCommandQueue& q, int32_t type, int32_t slot, bool atBack = true) {
  sHumanCommand* c = HumanCommand_Add(q, type, atBack, &Done);
  if (c) c->slot = slot;
  return c;
}

TEST(HumanQueue, RecordResetsToNoCommand) {
  sHumanCommand c;
  c.type = HCMD_WAIT;
  c.time = 5;
  c.pointA = Vector3(1, 2, 3);
  c.pointB = Vector3(4, 5, 6);
  // One cell off the identity is enough to show that the transform is reset too.
  c.transform.m[3] = 9.0f;
  c.slot = 4;
  c.target = 77;
  c.handler = &Done;
  c.Reset();
  EXPECT_EQ(c.type, HCMD_NONE);
  EXPECT_EQ(c.time, 0);
  EXPECT_EQ(c.pointA, Vector3(0, 0, 0));
  EXPECT_EQ(c.pointB, Vector3(0, 0, 0));
  const Matrix3x4 identity;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(c.transform.m[i], identity.m[i]);
  EXPECT_EQ(c.slot, 0);
  EXPECT_EQ(c.target, 0u);
  EXPECT_EQ(c.handler, nullptr);
}

TEST(HumanQueue, SeventeenthCommandIsRefusedWithTheLine) {
  nettest::LogCapture log;
  HumanCommandQueue q;
  for (int i = 0; i < 16; ++i) ASSERT_NE(Add(q, HCMD_WAIT, i), nullptr);
  EXPECT_TRUE(q.IsFull());
  // Both ends must refuse when full. The loop at the end shows that neither attempt disturbed a
  // queued record.
  EXPECT_EQ(Add(q, HCMD_HALT, 99), nullptr);
  EXPECT_EQ(Add(q, HCMD_SPRINT, 99, false), nullptr);
  EXPECT_TRUE(log.Has("[Error] 16 command overflowed command queue!\n"));
  EXPECT_TRUE(log.Has("[Error] 23 command overflowed command queue!\n"));
  ASSERT_EQ(q.Count(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(q.At(i).slot, int32_t(i));
}

TEST(HumanQueue, FrontInsertionKeepsOrderAtPopZeroAndAbove) {
  // Pop counter 0: the records move back by one and record 0 is the new head.
  HumanCommandQueue q;
  Add(q, HCMD_WAIT, 1);
  Add(q, HCMD_HALT, 2);
  Add(q, HCMD_STAND, 3);
  ASSERT_EQ(q.popCount, 0u);
  // The three records shift from 0..2 to 1..3, so a record pointer taken before such an insertion
  // now refers to a different command.
  Add(q, HCMD_KNOCKBACK, 0, false);
  EXPECT_EQ(q.pushCount, 4u);
  EXPECT_EQ(q.popCount, 0u);
  EXPECT_EQ(&q.At(0), &q.Record(0));
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {HCMD_KNOCKBACK, 0}, {HCMD_WAIT, 1}, {HCMD_HALT, 2}, {HCMD_STAND, 3}};
  EXPECT_EQ(Contents(q), expected);

  // Pop counter above 0: the pop counter steps back and nothing moves.
  HumanCommandQueue r;
  Add(r, HCMD_WAIT, 9);
  Add(r, HCMD_WAIT, 1);
  Add(r, HCMD_HALT, 2);
  r.Pop();
  // With the pop counter at 1, position 1 is record 2. After the insertion the counter is 0 and
  // record 2 is position 2, so an equal address proves nothing was copied.
  sHumanCommand* second = &r.At(1);
  Add(r, HCMD_KNOCKBACK, 0, false);
  EXPECT_EQ(r.popCount, 0u);
  EXPECT_EQ(&r.At(2), second);
  const std::vector<std::pair<int32_t, int32_t>> expectedR = {{HCMD_KNOCKBACK, 0}, {HCMD_WAIT, 1}, {HCMD_HALT, 2}};
  EXPECT_EQ(Contents(r), expectedR);

  // Front insertion into an empty queue behaves as a push.
  HumanCommandQueue e;
  Add(e, HCMD_HALT, 5, false);
  ASSERT_EQ(e.Count(), 1u);
  EXPECT_EQ(e.Head()->slot, 5);
}

TEST(HumanQueue, RemoveAtMovesLaterRecordsForward) {
  HumanCommandQueue q;
  for (int i = 0; i < 5; ++i) Add(q, HCMD_WAIT, i);
  q.Pop();  // head 1..4
  // The result is the push counter, not the number left: five pushes less one removal gives 4,
  // while three commands remain after the earlier pop.
  EXPECT_EQ(q.RemoveAt(1), 4u);  // removes slot 2
  std::vector<std::pair<int32_t, int32_t>> expected = {{HCMD_WAIT, 1}, {HCMD_WAIT, 3}, {HCMD_WAIT, 4}};
  EXPECT_EQ(Contents(q), expected);
  EXPECT_EQ(q.RemoveAt(7), 4u);  // past the count: nothing
  EXPECT_EQ(q.RemoveAt(2), 3u);  // the last one
  expected = {{HCMD_WAIT, 1}, {HCMD_WAIT, 3}};
  EXPECT_EQ(Contents(q), expected);
  EXPECT_EQ(q.RemoveAt(0), 2u);
  EXPECT_EQ(q.Head()->slot, 3);
  HumanCommandQueue empty;
  EXPECT_EQ(empty.RemoveAt(0), 0u);
}

TEST(HumanQueue, CountersNearWrapIndexRight) {
  HumanCommandQueue q;
  // Sixteen pushes carry the push counter from 0xFFFFFFF9 past zero to 9. Unsigned subtraction
  // still gives a count of 16.
  q.pushCount = q.popCount = 0xFFFFFFF9u;  // 7 before the wrap, record 9
  for (int i = 0; i < 16; ++i) ASSERT_NE(Add(q, HCMD_WAIT, i), nullptr);
  EXPECT_EQ(q.pushCount, 9u);  // wrapped
  EXPECT_EQ(q.Count(), 16u);
  EXPECT_EQ(Add(q, HCMD_WAIT, 99), nullptr);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(q.At(i).slot, int32_t(i));
  EXPECT_EQ(&q.At(0), &q.Record(9));
  // Ten pops bring the pop counter through zero to 3, leaving slots 10 to 15.
  for (int i = 0; i < 10; ++i) q.Pop();
  EXPECT_EQ(q.Head()->slot, 10);
  q.RemoveAt(2);  // slot 12 goes
  EXPECT_EQ(q.At(2).slot, 13);
  Add(q, HCMD_HALT, 42, false);  // pop above 0: steps back across the wrap
  EXPECT_EQ(q.Head()->slot, 42);
  EXPECT_EQ(q.At(1).slot, 10);
}

TEST(HumanQueue, AddResetsTheRecordAndRefusesUnknownTypes) {
  nettest::LogCapture log;
  HumanCommandQueue q;
  sHumanCommand* c = Add(q, HCMD_WAIT, 3);
  c->time = 77;
  c->target = 5;
  q.Pop();
  // The record is reused for later commands: every field starts fresh.
  for (int i = 0; i < 15; ++i) Add(q, HCMD_HALT, 0);
  // Record 0 was popped and the 15 commands since fill records 1 to 15, so the seventeenth push
  // lands on record 0 again.
  sHumanCommand* again = HumanCommand_Add(q, HCMD_SPRINT, true, &Done);
  ASSERT_EQ(again, c);
  EXPECT_EQ(again->type, HCMD_SPRINT);
  EXPECT_EQ(again->time, 0);
  EXPECT_EQ(again->target, 0u);
  EXPECT_EQ(again->handler, &Done);
  // Emptied first, since a full queue would refuse these adds whatever their type.
  q.Clear();
  EXPECT_EQ(HumanCommand_Add(q, HCMD_NONE, true, &Done), nullptr);
  EXPECT_EQ(HumanCommand_Add(q, -1, true, &Done), nullptr);
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_STREQ(HumanCommand_GetName(HCMD_PLAY_ANIMATION), "HCMD_PLAY_ANIMATION");
  EXPECT_STREQ(HumanCommand_GetName(31), "HCMD_INVALID");
}

}  // namespace
