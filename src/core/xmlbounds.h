#pragma once
// Limits on XML the game reads from files anyone could have written (a mod, a
// hand-edited options file, another process's rendezvous record), checked
// before the parser sees the text: the parser's attribute lookup is quadratic
// in the attributes of one element, so an element with 200,000 of them would
// never finish.
#include <cstddef>

namespace tinyxml2 {
class XMLDocument;
}

// What one kind of file may hold.
struct sXmlLimits {
  size_t maxBytes;
  int maxAttributes;  // of one element
};
// Options and mod descriptions: a few hundred bytes, a few dozen attributes
// (the options' mod list has one per active mod).
constexpr sXmlLimits kXmlSmallFile = {size_t(1) << 20, 1024};
// Maps and content: the largest shipped file is far below either bound.
constexpr sXmlLimits kXmlContentFile = {size_t(64) << 20, 4096};

// Scans the text for an element with more than maxAttributes attributes.
// True when none has; otherwise false and `reason` says what broke the limit.
bool Xml_CheckAttributes(const char* text, size_t size, int maxAttributes, char* reason, size_t reasonSize);

// Checks the text (at most maxBytes, at most maxAttributes per element), then
// parses it into the document. False with a reason on any failure.
bool Xml_ParseBounded(tinyxml2::XMLDocument* document, const char* text, size_t size, size_t maxBytes,
                      int maxAttributes, char* reason, size_t reasonSize);
