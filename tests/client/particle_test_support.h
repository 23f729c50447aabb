/*
 * The constructor parses one XML file and fills a map that owns the loaded templates; lookups then
 * hand out raw pointers into it.
 */
#pragma once
// The particle tests' fixture files: every "ParticleSystem" of a library file
// under tests/client/fixtures/particles, loaded and found by name.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>
#include <memory>
#include <string>

#include "common/particles/particletemplate.h"
#include "harness/bm2_test.h"

namespace particletest {
class TemplateFile {
 public:
  explicit TemplateFile(const std::string& file) {
    const std::string text = bm2test::ReadFile(bm2test::SourceDir() + "/tests/client/fixtures/particles/" + file);
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
    for (const tinyxml2::XMLElement* e = doc.FirstChildElement("Particles")->FirstChildElement("ParticleSystem"); e;
         e = e->NextSiblingElement("ParticleSystem")) {
      auto t = std::make_unique<sParticleTemplate>();
      t->Load(e);
      // A repeated name frees the earlier template, so the last one in the file wins.
      templates[e->Attribute("name")] = std::move(t);
    }
  }
  // The pointer stays valid while this object lives; an unknown name throws std::out_of_range
  // instead of adding an empty entry.
  sParticleTemplate* operator[](const std::string& name) { return templates.at(name).get(); }

 private:
  std::map<std::string, std::unique_ptr<sParticleTemplate>> templates;
};
}  // namespace particletest
