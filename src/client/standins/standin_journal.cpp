/*
 * Formats each record into a 512-byte buffer and appends a copy to one list built on first use;
 * longer text is cut to 511 characters.
 */
#include "client/standins/standin_journal.h"

#include <cstdarg>
#include <cstdio>

std::vector<std::string>& Standin_Journal() {
  static std::vector<std::string> journal;
  return journal;
}

void Standin_Record(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Standin_Journal().emplace_back(text);
}
