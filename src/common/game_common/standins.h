#pragma once
// Stand-ins for services of modules that are not in yet. Each block names the
// module it stands in for and uses that module's names; when the module
// arrives, its block here and in standins.cpp go and its header is included
// instead. Every stand-in succeeds and does nothing else.
#include "common/kernel/array.h"
#include "common/kernel/globals.h"
#include "common/kernel/options.h"
#include "common/kernel/os_crash.h"
#include "common/mods/mods.h"

#include <cstdint>
