#include "common/entitytemplates/templatexml.h"

#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace TemplateXML {
namespace {
const char* SkipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  return p;
}

const char* End(const char* p) {
  while (*p) ++p;
  return p;
}
}  // namespace

bool ParseFloat(const char* text, float& out) {
  if (!text) return false;
  const char* p = SkipSpaces(text);
  if (*p == '+' && *++p == '-') return false;
  float v = 0.0f;
  const auto r = std::from_chars(p, End(p), v, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseInt(const char* text, int32_t& out) {
  if (!text) return false;
  const char* p = SkipSpaces(text);
  if (*p == '+' && *++p == '-') return false;
  int32_t v = 0;
  const auto r = std::from_chars(p, End(p), v, 10);
  if (r.ec != std::errc()) return false;
  out = v;
  return true;
}

bool ParseUInt(const char* text, uint32_t& out) {
  if (!text) return false;
  const char* p = SkipSpaces(text);
  if (*p == '+') ++p;
  uint32_t v = 0;
  const auto r = std::from_chars(p, End(p), v, 10);
  if (r.ec != std::errc()) return false;
  out = v;
  return true;
}

bool ReadFloat(const tinyxml2::XMLElement* e, const char* name, float& out) {
  return e && ParseFloat(e->Attribute(name), out);
}
bool ReadInt(const tinyxml2::XMLElement* e, const char* name, int32_t& out) {
  return e && ParseInt(e->Attribute(name), out);
}
bool ReadUInt(const tinyxml2::XMLElement* e, const char* name, uint32_t& out) {
  return e && ParseUInt(e->Attribute(name), out);
}
bool ReadBool(const tinyxml2::XMLElement* e, const char* name, bool& out) {
  if (!e) return false;
  bool v = false;
  if (e->QueryBoolAttribute(name, &v) != tinyxml2::XML_SUCCESS) return false;
  out = v;
  return true;
}
const char* ReadText(const tinyxml2::XMLElement* e, const char* name) { return e ? e->Attribute(name) : nullptr; }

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
void WriteText(tinyxml2::XMLElement* e, const char* name, const char* text) { e->SetAttribute(name, text ? text : ""); }
}  // namespace TemplateXML
