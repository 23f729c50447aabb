/*
 * Answers false for every door, null included, because the argument is not read.
 */
#include "client/standins/pathpass_standin.h"

bool Dave_Client_HidesTargetLink(const Entity_Client*) { return false; }
