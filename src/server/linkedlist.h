#pragma once
// The intrusive lists live in the kernel, shared by server and client.
#include "common/kernel/linkedlist.h"
