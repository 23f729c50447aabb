#pragma once
// Numbers read from XML files anyone could have written (a mod, a hand-edited
// file), the second half of the XML bounds: text is read in the C locale, and
// a number is taken only when it is finite and inside the range the reader
// allows (at most what the field's type holds). An attribute that holds one
// number is read whole: a word, an empty text or a number followed by letters
// ("5m", "1.0f") is no number there, where "%f" would have read 0 or 5. A
// refused number is one warning line naming the file, the line, the
// attribute and its text; the field keeps what it held. The loader names the
// file with an XmlFileScope around its reading; a file's refusals past the
// first few are only counted, in one closing line.
#include <cfloat>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace tinyxml2 {
class XMLElement;
}

enum eXmlNumber : int32_t {
  XMLNUMBER_READ = 0,
  XMLNUMBER_ABSENT,        // no such attribute
  XMLNUMBER_NOT_A_NUMBER,  // text where "%f" reads nothing
  XMLNUMBER_NOT_FINITE,    // nan, inf, or more than the field's type holds
  XMLNUMBER_OUT_OF_RANGE,  // finite, outside the reader's range
};

// True for the two refusals that always get their line, even where text that
// is no number ends a list of numbers.
inline bool Xml_IsRefused(eXmlNumber r) { return r == XMLNUMBER_NOT_FINITE || r == XMLNUMBER_OUT_OF_RANGE; }
// True for every refusal of an attribute that holds one number: no number
// is told there too.
inline bool Xml_IsTold(eXmlNumber r) { return r != XMLNUMBER_READ && r != XMLNUMBER_ABSENT; }
// True when the reader has a value to use: the number read, or the nearer
// end of the range it was held to.
inline bool Xml_HasValue(eXmlNumber r) { return r == XMLNUMBER_READ || r == XMLNUMBER_OUT_OF_RANGE; }

// The refusals one reader of a file met, for a second reader of the same
// file in this process to leave untold (a map's entities: the local server
// and then the client read them).
class XmlToldNumbers {
 public:
  void Clear() { seen_.clear(); }
  // True when the line was not met before.
  bool Add(const char* line) { return seen_.insert(line).second; }

 private:
  std::unordered_set<std::string> seen_;  // the whole lines
};

// Names the file whose elements are read while it lives (the innermost of
// nested scopes names it). Each thread has its own.
class XmlFileScope {
 public:
  static constexpr int32_t kMaxLines = 16;  // refusal lines per file

  // told: a refusal already in it is neither told nor counted again; the
  // others are added.
  explicit XmlFileScope(const char* path, XmlToldNumbers* told = nullptr);
  // One line for the refusals past kMaxLines, when there were any.
  ~XmlFileScope();
  XmlFileScope(const XmlFileScope&) = delete;
  XmlFileScope& operator=(const XmlFileScope&) = delete;

  // The innermost scope of this thread, or null.
  static XmlFileScope* Current();
  const char* Path() const { return path_; }
  // Numbers refused while this was the innermost scope, listed or not.
  int32_t Refused() const { return lines_ + heldBack_; }

 private:
  friend void Xml_ReportNumber(const tinyxml2::XMLElement*, const char*, const char*, const char*, eXmlNumber,
                               double, double, const char*);
  const char* path_;
  XmlToldNumbers* told_;
  XmlFileScope* outer_;
  int32_t lines_ = 0;
  int32_t heldBack_ = 0;
};

// The number at the start of text: white space skipped, one sign, no locale;
// trailing text is ignored as "%f" ignores it. Read only when finite and in
// [min, max]; *end (when given) is left just past the number.
eXmlNumber Xml_ParseFloat(const char* text, float* out, double min = -FLT_MAX, double max = FLT_MAX,
                          const char** end = nullptr);
// The leading whole number as "%d" and "%u" read it; the range is checked
// against the number as written, so "1e308" or "nan" is refused where "%d"
// would have read 1 or nothing.
eXmlNumber Xml_ParseInt(const char* text, int32_t* out, int64_t min = INT32_MIN, int64_t max = INT32_MAX);
eXmlNumber Xml_ParseUInt(const char* text, uint32_t* out, uint32_t min = 0, uint32_t max = UINT32_MAX);
// The whole text as one number: white space may stand around it, nothing
// else (XMLNUMBER_NOT_A_NUMBER). A whole number is the text's number cut to
// a whole one: "1e3" is 1000 and ".5" is 0 (where "%d" reads 1 and nothing).
eXmlNumber Xml_ParseWholeFloat(const char* text, float* out, double min = -FLT_MAX, double max = FLT_MAX);
eXmlNumber Xml_ParseWholeInt(const char* text, int32_t* out, int64_t min = INT32_MIN,
                             int64_t max = INT32_MAX);
eXmlNumber Xml_ParseWholeUInt(const char* text, uint32_t* out, uint32_t min = 0, uint32_t max = UINT32_MAX);

// The warning line of one refused number:
// "[Warning] <subject>: <attribute>="<text>" <why>, default kept (<file> line <n>)".
// Without a subject: the element's name and its "name" attribute, or those of
// the nearest named element around it. The range is shown for
// XMLNUMBER_OUT_OF_RANGE. A reader that puts another value in the refused
// one's place names it in `outcome` ("500 used"), which replaces "default kept".
void Xml_ReportNumber(const tinyxml2::XMLElement* e, const char* subject, const char* attribute,
                      const char* text, eXmlNumber why, double min, double max, const char* outcome = nullptr);

// An attribute read whole with the rules above. Absent: nothing said, out
// unchanged. No number, not finite or out of range: reported, out unchanged.
eXmlNumber Xml_ReadFloat(const tinyxml2::XMLElement* e, const char* attribute, float* out,
                         double min = -FLT_MAX, double max = FLT_MAX, const char* subject = nullptr);
eXmlNumber Xml_ReadInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t* out,
                       int64_t min = INT32_MIN, int64_t max = INT32_MAX, const char* subject = nullptr);
eXmlNumber Xml_ReadUInt(const tinyxml2::XMLElement* e, const char* attribute, uint32_t* out, uint32_t min = 0,
                        uint32_t max = UINT32_MAX, const char* subject = nullptr);

// Numbers held to what the game can use, read whole: one outside [min, max]
// is replaced by the nearer end, with the refusal's line naming it ("15
// used"), and XMLNUMBER_OUT_OF_RANGE is returned with *out set. No number or
// not finite: reported (by the attribute readers), out unchanged. Absent:
// nothing said, out unchanged.
eXmlNumber Xml_ParseFloatHeld(const char* text, float* out, double min, double max);
eXmlNumber Xml_ParseIntHeld(const char* text, int32_t* out, int64_t min, int64_t max);
eXmlNumber Xml_ParseUIntHeld(const char* text, uint32_t* out, uint32_t min, uint32_t max);
// A table of named numbers (every attribute of an element one value): the
// range of each name the game reads.
struct sXmlNamedRange {
  const char* name;
  float min, max;
};
// The entry of that name, or null.
const sXmlNamedRange* Xml_FindNamedRange(const sXmlNamedRange* table, int32_t count, const char* name);
template <int32_t N>
const sXmlNamedRange* Xml_FindNamedRange(const sXmlNamedRange (&table)[N], const char* name) {
  return Xml_FindNamedRange(table, N, name);
}
// An attribute's text held to [min, max], with its line when refused (no
// number too) or held.
eXmlNumber Xml_HoldText(const tinyxml2::XMLElement* e, const char* attribute, const char* text, float* out,
                        double min, double max);
// The line of a number that was held: its outcome names the value used.
void Xml_ReportHeld(const tinyxml2::XMLElement* e, const char* subject, const char* attribute, const char* text,
                    eXmlNumber why, double min, double max, double used);
eXmlNumber Xml_HoldFloat(const tinyxml2::XMLElement* e, const char* attribute, float* out, double min, double max,
                         const char* subject = nullptr);
eXmlNumber Xml_HoldInt(const tinyxml2::XMLElement* e, const char* attribute, int32_t* out, int64_t min,
                       int64_t max, const char* subject = nullptr);
eXmlNumber Xml_HoldUInt(const tinyxml2::XMLElement* e, const char* attribute, uint32_t* out, uint32_t min,
                        uint32_t max, const char* subject = nullptr);
