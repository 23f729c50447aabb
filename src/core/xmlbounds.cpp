/*
 * Guards the XML parser with a cheap scan made before it runs. Xml_ParseBounded checks the size,
 * then has Xml_CheckAttributes walk the text once, and only then parses. The scan judges no
 * syntax: it skips comments, CDATA, declarations and closing tags, and counts equals signs in the
 * start tags, leaving malformed text for the parser to refuse.
 */
#include "core/xmlbounds.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstring>

namespace {
// The position just past `what` at or after `from`, or `end` when it never comes.
const char* SkipPast(const char* from, const char* end, const char* what) {
  const size_t n = strlen(what);
  if (static_cast<size_t>(end - from) < n) return end;
  const void* found = memmem(from, static_cast<size_t>(end - from), what, n);
  return found ? static_cast<const char*>(found) + n : end;
}

bool StartsWith(const char* p, const char* end, const char* what) {
  const size_t n = strlen(what);
  return static_cast<size_t>(end - p) >= n && memcmp(p, what, n) == 0;
}
}  // namespace

bool Xml_CheckAttributes(const char* text, size_t size, int maxAttributes, char* reason, size_t reasonSize) {
  if (reason && reasonSize) reason[0] = 0;
  if (!text) return true;
  const char* p = text;
  const char* end = text + size;
  while (p < end) {
    const char* open = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p)));
    if (!open) break;
    // The longer openings are tested before the plain "<!" they begin with; otherwise the first
    // '>' inside a comment or CDATA block would end it and its content would be counted as tags.
    if (StartsWith(open, end, "<!--")) {
      p = SkipPast(open + 4, end, "-->");
    } else if (StartsWith(open, end, "<![CDATA[")) {
      p = SkipPast(open + 9, end, "]]>");
    } else if (StartsWith(open, end, "<?")) {
      p = SkipPast(open + 2, end, "?>");
    } else if (StartsWith(open, end, "<!") || StartsWith(open, end, "</")) {
      p = SkipPast(open + 2, end, ">");
    } else {
      // A start tag: every attribute the parser could make needs its own '='
      // outside quoted values.
      int attributes = 0;
      const char* q = open + 1;
      while (q < end && *q != '>') {
        // An '=' or '>' inside quotes is part of a value, so the scan jumps to the matching quote,
        // or to the end when there is none.
        if (*q == '"' || *q == '\'') {
          const void* close = memchr(q + 1, *q, static_cast<size_t>(end - q - 1));
          q = close ? static_cast<const char*>(close) + 1 : end;
          continue;
        }
        // With a limit of 2, the third '=' in a tag makes the count 3 and ends the scan at once.
        if (*q == '=' && ++attributes > maxAttributes) {
          if (reason && reasonSize)
            snprintf(reason, reasonSize, "an element at byte %zu has more than %d attributes",
                     static_cast<size_t>(open - text), maxAttributes);
          return false;
        }
        ++q;
      }
      p = q < end ? q + 1 : end;
    }
  }
  return true;
}

bool Xml_ParseBounded(tinyxml2::XMLDocument* document, const char* text, size_t size, size_t maxBytes,
                      int maxAttributes, char* reason, size_t reasonSize) {
  if (reason && reasonSize) reason[0] = 0;
  if (!document || !text) return false;
  // Comes first, so an oversized text is refused without being scanned.
  if (size > maxBytes) {
    if (reason && reasonSize) snprintf(reason, reasonSize, "%zu bytes, more than the limit of %zu", size, maxBytes);
    return false;
  }
  if (!Xml_CheckAttributes(text, size, maxAttributes, reason, reasonSize)) return false;
  if (document->Parse(text, size) != tinyxml2::XML_SUCCESS) {
    if (reason && reasonSize) snprintf(reason, reasonSize, "%s %s", document->ErrorName(), document->ErrorStr());
    return false;
  }
  return true;
}
