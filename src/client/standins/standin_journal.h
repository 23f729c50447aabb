#pragma once
// STAND-IN support, shared by the pieces in this folder until each real one
// lands: every call the client makes of a stand-in is written here in order,
// so tests can check what was asked of it and when. Goes with the last one.
#include <string>
#include <vector>

void Standin_Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string>& Standin_Journal();
