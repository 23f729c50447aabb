#pragma once
// Attribute readers and writers for definition files. Numbers are read and
// written in the C locale whatever the process locale is. A reader returns
// false and leaves the value unchanged when the attribute is absent; text
// that is no number (a word, an empty text, a number followed by letters
// such as "5m"), a number that is not finite or one out of range for the
// type (or the range given) is refused the same way, with a warning line
// naming the file being read (core/xmlnumbers.h).
#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

namespace TemplateXML {
// The longest one action may keep a man from acting: raising, lowering,
// drawing or reloading a weapon, aiming, a tool's work on a door, opening,
// crouching, a stun. Half a minute; a longer time read for one is held to it,
// since no value may leave a man standing for the rest of a mission. (A
// reload's duration also fits the 16 signed bits of its event.)
constexpr int32_t kMaxActionMs = 30000;
// A time in whole milliseconds from 0 (no number, or below) to the end: what
// a man waits out of a value summed or scaled at use.
inline int32_t HeldMs(double ms, int32_t max = kMaxActionMs) {
  if (!(ms > 0.0)) return 0;
  return ms >= double(max) ? max : int32_t(ms);
}
// Leading spaces and a sign are accepted and trailing text is ignored, as
// "%f", "%d" and "%u" read; nothing is told.
bool ParseFloat(const char* text, float& out);
bool ParseInt(const char* text, int32_t& out);
bool ParseUInt(const char* text, uint32_t& out);

bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out);
bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out, float min, float max);
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out);
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out, int32_t min, int32_t max);
bool ReadUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t& out);
// Numbers that size a loop, a count, a time or a field, held to what the
// game can use: one outside [min, max] becomes the nearer end, with its line;
// true when the value was set.
bool HoldFloat(const tinyxml2::XMLElement* e, const char* name, float& out, double min, double max);
bool HoldInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out, int32_t min, int32_t max);
bool HoldUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t& out, uint32_t min, uint32_t max);
// Bools as tinyxml2 reads them (an integer, or true/false in three spellings).
bool ReadBool(const tinyxml2::XMLElement* e, const char* name, bool& out);
// The attribute's text, or null when absent.
const char* ReadText(const tinyxml2::XMLElement* e, const char* name);

// "%.8g" into buf (at least 32 bytes); returns buf.
const char* FormatFloat(char* buf, float value);
void WriteFloat(tinyxml2::XMLElement* e, const char* name, float value);
void WriteInt(tinyxml2::XMLElement* e, const char* name, int32_t value);
void WriteUInt(tinyxml2::XMLElement* e, const char* name, uint32_t value);
void WriteBool(tinyxml2::XMLElement* e, const char* name, bool value);
void WriteText(tinyxml2::XMLElement* e, const char* name, const char* text);
}  // namespace TemplateXML
