/*
 * Keeps a linked list of entity type records sorted by name and creates templates, client entities
 * and server entities through the factories stored in them. Register fills the list, Init numbers
 * it, and the creating methods go from a name to a record to a factory call. Client and server
 * creation start from a template name, so they need a lookup installed by SetTemplateLookup; the
 * template it finds supplies the type name. The static EntityType functions forward to the one
 * global registry.
 */
#include "common/entitytype/entitytype.h"

#include "common/entitytemplates/entitytemplate.h"
#include "core/log.h"
#include "core/os.h"

#include <cstdio>
#include <cstring>

// constinit makes the build fail if this object would need code run at start-up; such code could
// reset head_ after other static initialisers had already registered types.
constinit EntityTypeRegistry g_EntityTypes;

namespace {
// strcmp compares as unsigned bytes: capitals sort before small letters and a
// shorter text before its extensions.
int CompareNames(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }

// Falls back to "" when the template, its type or the name is null, so the result can go to Find
// and to a "%s" without a check.
const char* TypeNameOf(Entity_Template* tmpl) {
  EntityType* type = tmpl ? tmpl->GetEntityType() : nullptr;
  return type && type->name ? type->name : "";
}
}  // namespace

// The registry owns the record returned; the pointer is good until Shutdown or Unregister deletes
// it.
EntityType* EntityTypeRegistry::Register(const char* name, EntityClientFactory client,
                                         EntityServerFactory server, EntityTemplateFactory tmpl) {
  if (!name) return nullptr;
  for (EntityType* t = head_; t; t = t->next) {
    if (CompareNames(t->name, name) == 0) {
      // A null factory never clears one stored by an earlier registration.
      if (client) t->clientFactory = client;
      if (server) t->serverFactory = server;
      if (tmpl) t->templateFactory = tmpl;
      return t;
    }
  }
  // A new record has id 0 until Init runs or Unregister renumbers the list.
  EntityType* record = new EntityType;
  record->name = name;
  record->clientFactory = client;
  record->serverFactory = server;
  record->templateFactory = tmpl;

  // link addresses the pointer that has to change, so inserting at the head needs no special case.
  // With "Door" and "Tree" listed, "Lamp" stops at Door's next pointer and goes in between.
  EntityType** link = &head_;
  while (*link && CompareNames((*link)->name, name) <= 0) link = &(*link)->next;
  record->next = *link;
  *link = record;
  return record;
}

// Ids are handed out from 0 along the sorted list, so a type registered afterwards can shift the
// others once this runs again.
void EntityTypeRegistry::Init() {
  int32_t id = 0;
  for (EntityType* t = head_; t; t = t->next) t->id = id++;
  for (EntityType* t = head_; t; t = t->next) {
    // A mismatch is only logged and the record stays usable for the side it has. A type with
    // neither factory passes, since both comparisons are then true.
    if ((t->clientFactory == nullptr) != (t->serverFactory == nullptr))
      g_Logger.Printf("[Error] EntityType::Init() Entity type %s has not been declared on both server and client!\n",
                      t->name);
  }
}

EntityType* EntityTypeRegistry::Find(const char* typeName) const {
  if (!typeName) return nullptr;
  for (EntityType* t = head_; t; t = t->next)
    if (CompareNames(t->name, typeName) == 0) return t;
  return nullptr;
}

int32_t EntityTypeRegistry::GetCount() const {
  int32_t n = 0;
  for (EntityType* t = head_; t; t = t->next) ++n;
  return n;
}

Entity_Template* EntityTypeRegistry::CreateTemplateInstance(const char* typeName) const {
  EntityType* type = Find(typeName);
  // An unknown name and a record without a template factory end in the same log line and a null
  // result.
  if (type && type->templateFactory) return type->templateFactory();
  g_Logger.Printf("[Error] EntityType::CreateTemplateInstance() cannot find entity type '%s'\n",
                  typeName ? typeName : "");
  return nullptr;
}

Entity_Client* EntityTypeRegistry::CreateClientInstance(const char* templateName, bool addToList) const {
  if (!templateName) return nullptr;
  if (!lookup_) {
    g_Logger.Printf("[Error] EntityType::CreateClientInstance() no template catalogue to find '%s'\n", templateName);
    return nullptr;
  }
  Entity_Template* tmpl = lookup_(templateName);
  // No log line here, because the lookup reports unknown names itself.
  if (!tmpl) return nullptr;
  const char* typeName = TypeNameOf(tmpl);
  // The record is looked up again by name, so the factory comes from this registry's own list even
  // when the template's type record belongs to another one.
  EntityType* type = Find(typeName);
  if (type && type->clientFactory) return type->clientFactory(tmpl, addToList);

  char text[512];
  snprintf(text, sizeof(text), "[Error] EntityType::CreateClientInstance() Type '%s' not defined for client!\n",
           typeName);
  // The text goes through "%s" so that a percent sign inside a type name is not taken as a format.
  g_Logger.Printf("%s", text);
  OS_ERRORBOX(text);
  return nullptr;
}

// Takes the same path as CreateClientInstance but uses the server factory, which has no list flag.
Entity_Server* EntityTypeRegistry::CreateServerInstance(const char* templateName) const {
  if (!templateName) return nullptr;
  if (!lookup_) {
    g_Logger.Printf("[Error] EntityType::CreateServerInstance() no template catalogue to find '%s'\n", templateName);
    return nullptr;
  }
  Entity_Template* tmpl = lookup_(templateName);
  if (!tmpl) return nullptr;
  const char* typeName = TypeNameOf(tmpl);
  EntityType* type = Find(typeName);
  if (type && type->serverFactory) return type->serverFactory(tmpl);

  char text[512];
  snprintf(text, sizeof(text), "[Error] EntityType::CreateServerInstance() Type '%s' not defined for server!\n",
           typeName);
  g_Logger.Printf("%s", text);
  OS_ERRORBOX(text);
  return nullptr;
}

// Deletes each record but keeps the installed lookup. A second call, such as the one from the
// destructor, finds an empty list and does nothing.
void EntityTypeRegistry::Shutdown() {
  EntityType* t = head_;
  head_ = nullptr;
  while (t) {
    // next has to be read before the record holding it is deleted.
    EntityType* next = t->next;
    delete t;
    t = next;
  }
}

bool EntityTypeRegistry::Unregister(const char* name) {
  if (!name) return false;
  // Walking the links instead of the records lets the head be removed like any other entry.
  // Register keeps names unique, so the first match is the only one.
  for (EntityType** link = &head_; *link; link = &(*link)->next) {
    if (CompareNames((*link)->name, name) != 0) continue;
    EntityType* record = *link;
    *link = record->next;
    // Pointers to this record kept elsewhere dangle from here on.
    delete record;
    // The records after it keep numbers in name order, as Init gives them.
    int32_t id = 0;
    // Removing id 1 from 0, 1, 2 leaves 0 and 1, so an id saved before the call may now mean
    // another type.
    for (EntityType* t = head_; t; t = t->next) t->id = id++;
    return true;
  }
  return false;
}

EntityType* EntityType::Register(const char* name, EntityClientFactory client, EntityServerFactory server,
                                 EntityTemplateFactory tmpl) {
  return g_EntityTypes.Register(name, client, server, tmpl);
}
void EntityType::Init() { g_EntityTypes.Init(); }
Entity_Template* EntityType::CreateTemplateInstance(const char* typeName) {
  return g_EntityTypes.CreateTemplateInstance(typeName);
}
Entity_Client* EntityType::CreateClientInstance(const char* templateName, bool addToList) {
  return g_EntityTypes.CreateClientInstance(templateName, addToList);
}
Entity_Server* EntityType::CreateServerInstance(const char* templateName) {
  return g_EntityTypes.CreateServerInstance(templateName);
}
void EntityType::Shutdown() { g_EntityTypes.Shutdown(); }
// The result telling whether a record was found is dropped here; call the registry's own method to
// get it.
void EntityType::Unregister(const char* name) { g_EntityTypes.Unregister(name); }
EntityType* EntityType::Find(const char* typeName) { return g_EntityTypes.Find(typeName); }
EntityType* EntityType::GetFirst() { return g_EntityTypes.GetFirst(); }
// Passing null takes the lookup away, after which client and server creation log an error and
// return null.
void EntityType::SetTemplateLookup(EntityTemplateLookupFn lookup) { g_EntityTypes.SetTemplateLookup(lookup); }
