#pragma once
// STAND-IN for the ambush test of the fighting work (ai_attack): whether a
// seen enemy within 10 m is in the clear and turned away from the human.
class Human_Server;

bool AI_CanAmbushEnemy(const Human_Server* human);
