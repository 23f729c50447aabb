/*
 * Moves values between the attributes of a tinyxml2 element and plain C++ variables. The number
 * parsers and readers hand the work to the Xml_ functions and reduce the eXmlNumber they return to
 * a bool, while bools and text go straight through tinyxml2. The writers turn a number into text
 * in a stack buffer and pass that to SetAttribute, which keeps its own copy. Nothing is remembered
 * between calls.
 */
#include "common/entitytemplates/templatexml.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstdio>

#include "core/xmlnumbers.h"

namespace TemplateXML {
bool ParseFloat(const char* text, float& out) { return Xml_ParseFloat(text, &out) == XMLNUMBER_READ; }
bool ParseInt(const char* text, int32_t& out) { return Xml_ParseInt(text, &out) == XMLNUMBER_READ; }
bool ParseUInt(const char* text, uint32_t& out) { return Xml_ParseUInt(text, &out) == XMLNUMBER_READ; }

bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out) {
  return Xml_ReadFloat(e, name, &out) == XMLNUMBER_READ;
}
bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out, float min, float max) {
  return Xml_ReadFloat(e, name, &out, min, max) == XMLNUMBER_READ;
}
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out) {
  return Xml_ReadInt(e, name, &out) == XMLNUMBER_READ;
}
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out, int32_t min, int32_t max) {
  return Xml_ReadInt(e, name, &out, min, max) == XMLNUMBER_READ;
}
bool ReadUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t& out) {
  return Xml_ReadUInt(e, name, &out) == XMLNUMBER_READ;
}
// Success is judged by Xml_HasValue instead of by equality with XMLNUMBER_READ, because a number
// moved to the nearer end of the range has also been stored and must count.
bool HoldFloat(const tinyxml2::XMLElement* e, const char* name, float& out, double min, double max) {
  const eXmlNumber r = Xml_HoldFloat(e, name, &out, min, max);
  return Xml_HasValue(r);
}
bool HoldInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out, int32_t min, int32_t max) {
  const eXmlNumber r = Xml_HoldInt(e, name, &out, min, max);
  return Xml_HasValue(r);
}
bool HoldUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t& out, uint32_t min, uint32_t max) {
  const eXmlNumber r = Xml_HoldUInt(e, name, &out, min, max);
  return Xml_HasValue(r);
}
bool ReadBool(const tinyxml2::XMLElement* e, const char* name, bool& out) {
  if (!e) return false;
  // The query fills a local, so out keeps the caller's default unless the query succeeds.
  bool v = false;
  if (e->QueryBoolAttribute(name, &v) != tinyxml2::XML_SUCCESS) return false;
  out = v;
  return true;
}
// The text belongs to the element's document, so the pointer must not outlive it or a change to
// that attribute.
const char* ReadText(const tinyxml2::XMLElement* e, const char* name) { return e ? e->Attribute(name) : nullptr; }

// The range given to to_chars stops at buf + 31, which leaves the last of the 32 bytes for the
// terminator. Eight significant digits turn 0.1f into "0.1" and 1.0f / 3 into "0.33333334".
const char* FormatFloat(char* buf, float value) {
  // to_chars with a precision formats as printf's "%.8g" does in the C locale.
  const auto r = std::to_chars(buf, buf + 31, value, std::chars_format::general, 8);
  *r.ptr = 0;
  return buf;
}

void WriteFloat(tinyxml2::XMLElement* e, const char* name, float value) {
  char buf[32];
  e->SetAttribute(name, FormatFloat(buf, value));
}
void WriteInt(tinyxml2::XMLElement* e, const char* name, int32_t value) {
  // The longest value, "-2147483648", takes 11 characters and a terminator.
  char buf[16];
  snprintf(buf, sizeof(buf), "%d", value);
  e->SetAttribute(name, buf);
}
void WriteUInt(tinyxml2::XMLElement* e, const char* name, uint32_t value) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%u", value);
  e->SetAttribute(name, buf);
}
void WriteBool(tinyxml2::XMLElement* e, const char* name, bool value) {
  e->SetAttribute(name, value ? "true" : "false");
}
// Null is stored as an empty attribute, so ReadText later returns "" for it and not null.
void WriteText(tinyxml2::XMLElement* e, const char* name, const char* text) { e->SetAttribute(name, text ? text : ""); }
}  // namespace TemplateXML
