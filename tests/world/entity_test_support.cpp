/*
 * Lets test entities carry XML that the base class does not handle through a read and a later
 * write, and builds templates from XML snippets. Reading sorts attributes and children by name:
 * the base class's own are skipped, the rest are stored. Writing runs the base class first, then
 * adds the stored ones.
 */
#include "entity_test_support.h"

#include <cstring>

namespace worldtest {
namespace {
bool IsBaseAttribute(const char* name) {
  for (const char* known : {"template", "id", "pos", "scale", "rot"})
    if (strcmp(name, known) == 0) return true;
  return false;
}
bool IsBaseChild(const char* name) { return strcmp(name, "PolyShape") == 0 || strcmp(name, "Targets") == 0; }
}  // namespace

void TestEntity::SerializeXMLRead(const tinyxml2::XMLElement* element) {
  Entity_Common::SerializeXMLRead(element);
  // Emptied first, so reading a second element replaces what the first one left.
  extraAttributes.clear();
  extraChildren.Clear();
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next())
    if (!IsBaseAttribute(a->Name())) extraAttributes.emplace_back(a->Name(), a->Value());
  // A tinyxml2 node belongs to one document, so each child is cloned into extraChildren and
  // outlives the source.
  for (const tinyxml2::XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement())
    if (!IsBaseChild(c->Name())) extraChildren.InsertEndChild(c->DeepClone(&extraChildren));
}

void TestEntity::SerializeXMLWrite(tinyxml2::XMLElement* element) const {
  Entity_Common::SerializeXMLWrite(element);
  for (const auto& [name, value] : extraAttributes) element->SetAttribute(name.c_str(), value.c_str());
  for (const tinyxml2::XMLElement* c = extraChildren.FirstChildElement(); c; c = c->NextSiblingElement())
    element->InsertEndChild(c->DeepClone(element->GetDocument()));
}

Entity_Template* TemplateSet::Add(const std::string& xml) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) return nullptr;
  const tinyxml2::XMLElement* e = doc.RootElement();
  const char* type = e->Attribute("type");
  // A snippet without a type attribute becomes a BasicEntity.
  Entity_Template* t = EntityType::CreateTemplateInstance(type ? type : "BasicEntity");
  if (!t) return nullptr;
  t->LoadXML(e);
  templates.push_back(t);
  return t;
}

}  // namespace worldtest
