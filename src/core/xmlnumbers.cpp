#include "core/xmlnumbers.h"

#include <tinyxml2.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/utils.h"

namespace {
thread_local XmlFileScope* t_Scope = nullptr;

// No number is written with more characters than this; the scan for its end
// stops there, so a huge text costs no more than a short one.
constexpr size_t kMaxNumberText = 4096;
constexpr int kShownText = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The number at text as a double: white space skipped, one '+' or '-'.
// Beyond a double it is +-inf, below the smallest one 0. False when no
// number starts there. *start is where the digits (or '-') begin, *stop
// just past the number.
bool ParseDouble(const char* text, double* out, const char** start, const char** stop) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  if (*p == '+' && (*++p == '-' || *p == '+')) return false;
  const char* last = p + strnlen(p, kMaxNumberText);
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(p, last, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    bool negativeExponent = false;
    for (const char* q = p; q + 1 < r.ptr; ++q)
      if ((*q == 'e' || *q == 'E') && q[1] == '-') negativeExponent = true;
    v = negativeExponent ? 0.0 : HUGE_VAL;
    if (*p == '-') v = -v;
  }
  *out = v;
  *start = p;
  *stop = r.ptr;
  return true;
}

// A bound or a value used as a file would write it: whole numbers in full,
// others with a float's own digits (0.1f shows as 0.1). buf: 32 bytes.
const char* Number(double v, char* buf) {
  if (v == std::trunc(v) && std::fabs(v) < 1e15)
    snprintf(buf, 32, "%.0f", v);
  else
    snprintf(buf, 32, "%.8g", v);
  return buf;
}

// A printable copy of outside text: control characters escaped, cut at kShownText.
void Shown(const char* text, char* out, int size) {
  char cut[kShownText + 4];
  const size_t n = strnlen(text, kShownText + 1);
  if (n > size_t(kShownText)) {
    memcpy(cut, text, kShownText);
    memcpy(cut + kShownText, "...", 4);
  } else {
    memcpy(cut, text, n + 1);
  }
  Utils::EscapeControlChars(cut, out, size);
}
}  // namespace

XmlFileScope::XmlFileScope(const char* path, XmlToldNumbers* told)
    : path_(path ? path : ""), told_(told), outer_(t_Scope) {
  t_Scope = this;
}

XmlFileScope::~XmlFileScope() {
  t_Scope = outer_;
  if (heldBack_ == 0) return;
  char path[512];
  Utils::EscapeControlChars(path_, path, sizeof(path));
  g_Logger.Printf("[Warning] %s: %d more numbers refused, not listed\n", path, int(heldBack_));
}

XmlFileScope* XmlFileScope::Current() { return t_Scope; }

namespace {
// Nothing but white space from here to the text's end.
bool EndsHere(const char* p) {
  while (IsSpace(*p)) ++p;
  return *p == 0;
}

// whole: the text holds the number alone (white space around it allowed).
eXmlNumber ParseFloat(const char* text, float* out, double min, double max, const char** end, bool whole) {
  double d = 0.0;
  const char *start = nullptr, *stop = nullptr;
  if (!text || !ParseDouble(text, &d, &start, &stop)) return XMLNUMBER_NOT_A_NUMBER;
  if (whole && !EndsHere(stop)) return XMLNUMBER_NOT_A_NUMBER;
  if (end) *end = stop;
  if (!std::isfinite(d)) return XMLNUMBER_NOT_FINITE;
  // The float nearest the text itself (rounding through the double could miss it by one step).
  float f = 0.0f;
  const std::from_chars_result r = std::from_chars(start, stop, f, std::chars_format::general);
  if (r.ec == std::errc()) {
    if (!std::isfinite(f)) return XMLNUMBER_NOT_FINITE;
  } else if (std::fabs(d) >= 1.0) {
    return XMLNUMBER_NOT_FINITE;  // more than a float holds
  } else {
    f = float(d);  // below the smallest float
  }
  if (double(f) < min || double(f) > max) return XMLNUMBER_OUT_OF_RANGE;
  *out = f;
  return XMLNUMBER_READ;
}
}  // namespace

eXmlNumber Xml_ParseFloat(const char* text, float* out, double min, double max, const char** end) {
  return ParseFloat(text, out, min, max, end, false);
}

eXmlNumber Xml_ParseWholeFloat(const char* text, float* out, double min, double max) {
  return ParseFloat(text, out, min, max, nullptr, true);
}

namespace {
// A whole number in [min, max]. Outside it: XMLNUMBER_OUT_OF_RANGE, and with
// `hold` *out is the nearer end (the side of one beyond the type as well as
// one beyond the range tells which). With `entire` the text holds the number
// alone, and its value is the number written, cut to a whole one.
eXmlNumber ParseWhole(const char* text, int64_t* out, int64_t min, int64_t max, bool hold, bool entire) {
  double d = 0.0;
  const char *start = nullptr, *stop = nullptr;
  if (!text || !ParseDouble(text, &d, &start, &stop)) return XMLNUMBER_NOT_A_NUMBER;
  if (entire && !EndsHere(stop)) return XMLNUMBER_NOT_A_NUMBER;
  if (!std::isfinite(d)) return XMLNUMBER_NOT_FINITE;
  const double whole = std::trunc(d);
  if (whole < double(min) || whole > double(max)) {
    if (hold) *out = whole < double(min) ? min : max;
    return XMLNUMBER_OUT_OF_RANGE;
  }
  int64_t v = 0;
  const std::from_chars_result r = std::from_chars(start, stop, v, 10);
  if (entire && r.ptr != stop) {
    v = int64_t(whole);  // "1e3", ".5", "2.5": the number written, cut (within the range above)
  } else if (r.ec != std::errc()) {
    return XMLNUMBER_NOT_A_NUMBER;  // ".5": "%d" reads nothing there
  }
  if (v < min || v > max) return XMLNUMBER_OUT_OF_RANGE;
  *out = v;
  return XMLNUMBER_READ;
}
}  // namespace

namespace {
eXmlNumber ParseInt32(const char* text, int32_t* out, int64_t min, int64_t max, bool entire) {
  if (min < INT32_MIN) min = INT32_MIN;
  if (max > INT32_MAX) max = INT32_MAX;
  int64_t v = 0;
  const eXmlNumber r = ParseWhole(text, &v, min, max, false, entire);
  if (r == XMLNUMBER_READ) *out = int32_t(v);
  return r;
}

eXmlNumber ParseUInt32(const char* text, uint32_t* out, uint32_t min, uint32_t max, bool entire) {
  int64_t v = 0;
  const eXmlNumber r = ParseWhole(text, &v, min, max, false, entire);
  if (r == XMLNUMBER_READ) *out = uint32_t(v);
  return r;
}
}  // namespace

eXmlNumber Xml_ParseInt(const char* text, int32_t* out, int64_t min, int64_t max) {
  return ParseInt32(text, out, min, max, false);
}

eXmlNumber Xml_ParseUInt(const char* text, uint32_t* out, uint32_t min, uint32_t max) {
  return ParseUInt32(text, out, min, max, false);
}

eXmlNumber Xml_ParseWholeInt(const char* text, int32_t* out, int64_t min, int64_t max) {
  return ParseInt32(text, out, min, max, true);
}

eXmlNumber Xml_ParseWholeUInt(const char* text, uint32_t* out, uint32_t min, uint32_t max) {
  return ParseUInt32(text, out, min, max, true);
}

void Xml_ReportNumber(const tinyxml2::XMLElement* e, const char* subject, const char* attribute,
                      const char* text, eXmlNumber why, double min, double max, const char* outcome) {
  XmlFileScope* scope = t_Scope;
  const bool full = scope && scope->lines_ >= XmlFileScope::kMaxLines;
  if (full && !scope->told_) {
    ++scope->heldBack_;
    return;
  }

  char who[160];
  if (subject) {
    Utils::EscapeControlChars(subject, who, sizeof(who));
  } else if (e) {
    // The element and its name; an element without one, with the nearest named one around it.
    const tinyxml2::XMLElement* named = e;
    for (int32_t depth = 0; named && !named->Attribute("name") && depth < 8; ++depth)
      named = named->Parent() ? named->Parent()->ToElement() : nullptr;
    char name[96] = "";
    if (named && named->Attribute("name")) Shown(named->Attribute("name"), name, sizeof(name));
    if (!name[0])
      snprintf(who, sizeof(who), "%s", e->Name());
    else if (named == e)
      snprintf(who, sizeof(who), "%s %s", e->Name(), name);
    else
      snprintf(who, sizeof(who), "%s of %s %s", e->Name(), named->Name(), name);
  } else {
    snprintf(who, sizeof(who), "?");
  }
  char value[kShownText * 4 + 8];
  Shown(text ? text : "", value, sizeof(value));
  char because[96];
  if (why == XMLNUMBER_OUT_OF_RANGE) {
    char low[32], high[32];
    snprintf(because, sizeof(because), "is outside %s..%s", Number(min, low), Number(max, high));
  } else {
    snprintf(because, sizeof(because), "%s", why == XMLNUMBER_NOT_FINITE ? "is no finite number" : "is no number");
  }
  char where[600] = "";
  const int line = e ? e->GetLineNum() : 0;
  if (scope) {
    char path[512];
    Utils::EscapeControlChars(scope->path_, path, sizeof(path));
    if (line > 0)
      snprintf(where, sizeof(where), " (%s line %d)", path, line);
    else
      snprintf(where, sizeof(where), " (%s)", path);
  } else if (line > 0) {
    snprintf(where, sizeof(where), " (line %d)", line);
  }
  char told[sizeof(who) + sizeof(value) + sizeof(because) + sizeof(where) + 160];
  snprintf(told, sizeof(told), "[Warning] %s: %s=\"%s\" %s, %s%s\n", who, attribute ? attribute : "", value, because,
           outcome ? outcome : "default kept", where);
  // Met by an earlier reader of this file: told (or counted) there.
  if (scope && scope->told_ && !scope->told_->Add(told)) return;
  if (full) {
    ++scope->heldBack_;
    return;
  }
  if (scope) ++scope->lines_;
  g_Logger.Printf("%s", told);
}

namespace {
template <typename Parse>
eXmlNumber ReadAttribute(const tinyxml2::XMLElement* e, const char* attribute, const char* subject,
                         double min, double max, Parse parse) {
  const char* text = e && attribute ? e->Attribute(attribute) : nullptr;
  if (!text) return XMLNUMBER_ABSENT;
  const eXmlNumber r = parse(text);
  if (Xml_IsTold(r)) Xml_ReportNumber(e, subject, attribute, text, r, min, max);
  return r;
}
}  // namespace

eXmlNumber Xml_ReadFloat(const tinyxml2::XMLElement* e, const char* attribute, float* out, double min,
                         double max, const char* subject) {
  return ReadAttribute(e, attribute, subject, min, max,
                       [&](const char* text) { return Xml_ParseWholeFloat(text, out, min, max); });
}

eXmlNumber Xml_ReadInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t* out, int64_t min,
                       int64_t max, const char* subject) {
  if (min < INT32_MIN) min = INT32_MIN;
  if (max > INT32_MAX) max = INT32_MAX;
  return ReadAttribute(e, attribute, subject, double(min), double(max),
                       [&](const char* text) { return Xml_ParseWholeInt(text, out, min, max); });
}

eXmlNumber Xml_ReadUInt(const tinyxml2::XMLElement* e, const char* attribute, uint32_t* out, uint32_t min,
                        uint32_t max, const char* subject) {
  return ReadAttribute(e, attribute, subject, double(min), double(max),
                       [&](const char* text) { return Xml_ParseWholeUInt(text, out, min, max); });
}

// ---------------------------------------------------------------------------
// Held numbers

eXmlNumber Xml_ParseFloatHeld(const char* text, float* out, double min, double max) {
  float v = 0.0f;
  const eXmlNumber r = Xml_ParseWholeFloat(text, &v);
  if (r != XMLNUMBER_READ) return r;
  if (double(v) < min || double(v) > max) {
    *out = float(double(v) < min ? min : max);
    return XMLNUMBER_OUT_OF_RANGE;
  }
  *out = v;
  return XMLNUMBER_READ;
}

eXmlNumber Xml_ParseIntHeld(const char* text, int32_t* out, int64_t min, int64_t max) {
  if (min < INT32_MIN) min = INT32_MIN;
  if (max > INT32_MAX) max = INT32_MAX;
  int64_t v = 0;
  const eXmlNumber r = ParseWhole(text, &v, min, max, true, true);
  if (Xml_HasValue(r)) *out = int32_t(v);
  return r;
}

eXmlNumber Xml_ParseUIntHeld(const char* text, uint32_t* out, uint32_t min, uint32_t max) {
  int64_t v = 0;
  const eXmlNumber r = ParseWhole(text, &v, min, max, true, true);
  if (Xml_HasValue(r)) *out = uint32_t(v);
  return r;
}

void Xml_ReportHeld(const tinyxml2::XMLElement* e, const char* subject, const char* attribute, const char* text,
                    eXmlNumber why, double min, double max, double used) {
  char outcome[48], shown[32];
  snprintf(outcome, sizeof(outcome), "%s used", Number(used, shown));
  Xml_ReportNumber(e, subject, attribute, text, why, min, max,
                   why == XMLNUMBER_OUT_OF_RANGE ? outcome : nullptr);
}

const sXmlNamedRange* Xml_FindNamedRange(const sXmlNamedRange* table, int32_t count, const char* name) {
  for (int32_t i = 0; name && i < count; ++i)
    if (strcmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

eXmlNumber Xml_HoldText(const tinyxml2::XMLElement* e, const char* attribute, const char* text, float* out,
                        double min, double max) {
  const eXmlNumber r = Xml_ParseFloatHeld(text, out, min, max);
  if (Xml_IsTold(r)) Xml_ReportHeld(e, nullptr, attribute, text, r, min, max, double(*out));
  return r;
}

namespace {
template <typename T, typename Parse>
eXmlNumber HoldAttribute(const tinyxml2::XMLElement* e, const char* attribute, const char* subject, double min,
                         double max, T* out, Parse parse) {
  const char* text = e && attribute ? e->Attribute(attribute) : nullptr;
  if (!text) return XMLNUMBER_ABSENT;
  const eXmlNumber r = parse(text);
  if (Xml_IsTold(r)) Xml_ReportHeld(e, subject, attribute, text, r, min, max, double(*out));
  return r;
}
}  // namespace

eXmlNumber Xml_HoldFloat(const tinyxml2::XMLElement* e, const char* attribute, float* out, double min, double max,
                         const char* subject) {
  return HoldAttribute(e, attribute, subject, min, max, out,
                       [&](const char* text) { return Xml_ParseFloatHeld(text, out, min, max); });
}

eXmlNumber Xml_HoldInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t* out, int64_t min,
                       int64_t max, const char* subject) {
  if (min < INT32_MIN) min = INT32_MIN;
  if (max > INT32_MAX) max = INT32_MAX;
  return HoldAttribute(e, attribute, subject, double(min), double(max), out,
                       [&](const char* text) { return Xml_ParseIntHeld(text, out, min, max); });
}

eXmlNumber Xml_HoldUInt(const tinyxml2::XMLElement* e, const char* attribute, uint32_t* out, uint32_t min,
                        uint32_t max, const char* subject) {
  return HoldAttribute(e, attribute, subject, double(min), double(max), out,
                       [&](const char* text) { return Xml_ParseUIntHeld(text, out, min, max); });
}
