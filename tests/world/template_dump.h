#pragma once
// Test helpers for entity templates: every field of a template as
// "name" -> "value" text, so that tests can compare whole templates and
// list exactly which fields a definition changed.
#include "common/entitytemplates/entitytemplates.h"
#include "core/log.h"
#include "core/os.h"
#include "harness/bm2_test.h"

#include <tinyxml2.h>

#include <map>
#include <string>
#include <vector>

namespace tmpltest {
using Fields = std::map<std::string, std::string>;

Fields Dump(const Entity_Template& t);
// Fields of b that differ from a ("<absent>" for fields missing on one side).
Fields Diff(const Fields& a, const Fields& b);
std::string ToString(const Fields& f);

// Parses a snippet and returns its root element (kept alive by the document).
tinyxml2::XMLElement* Parse(tinyxml2::XMLDocument& doc, const std::string& xml);
// Makes a template of the type named by the element's "type" and reads it.
Entity_Template* Load(const std::string& xml);

// Records error boxes for the life of the object.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<std::string> captions;
  std::vector<std::string> texts;
};

// Log lines written from now on, read back from a private log file.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;

 private:
  std::string path_;
};

// Fake flip-books: counted, so tests see them made and freed.
extern int g_FlipBooks;
TextureAnimation* MakeFlipBook(const tinyxml2::XMLElement*);
void FreeFlipBook(TextureAnimation* a);

// A stand-in catalogue: templates found by name for trigger spawns and
// entity creation.
class FakeCatalogue {
 public:
  FakeCatalogue();
  ~FakeCatalogue();
  void Add(Entity_Template* t);  // owned
  static Entity_Template* Lookup(const char* name);

 private:
  std::vector<Entity_Template*> templates_;
};
}  // namespace tmpltest
