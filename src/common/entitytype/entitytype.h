#pragma once
// The entity-type registry: one record per entity type name, binding the name
// to the factories of its template, client and server classes. Filled before
// main by static initialisers, numbered once at start-up, freed at the final
// shutdown. Type tests elsewhere compare record pointers.
#include <cstdint>

class Entity_Template;
class Entity_Client;
class Entity_Server;

using EntityClientFactory = Entity_Client* (*)(Entity_Template* tmpl, bool addToList);
using EntityServerFactory = Entity_Server* (*)(Entity_Template* tmpl);
using EntityTemplateFactory = Entity_Template* (*)();
// Finds a catalogue template by name (the catalogue shows its own box for an
// unknown name); installed by the content catalogue.
using EntityTemplateLookupFn = Entity_Template* (*)(const char* templateName);

struct EntityType {
  const char* name = nullptr;  // not copied: the registering code keeps it alive
  int32_t id = 0;              // position in name order, set by Init
  EntityClientFactory clientFactory = nullptr;
  EntityServerFactory serverFactory = nullptr;
  EntityTemplateFactory templateFactory = nullptr;
  EntityType* next = nullptr;

  // The process-wide registry.
  static EntityType* Register(const char* name, EntityClientFactory client, EntityServerFactory server,
                              EntityTemplateFactory tmpl);
  static void Init();
  static Entity_Template* CreateTemplateInstance(const char* typeName);
  static Entity_Client* CreateClientInstance(const char* templateName, bool addToList);
  static Entity_Server* CreateServerInstance(const char* templateName);
  static void Shutdown();
  // Removes the record of that name (a type a test registered for itself).
  static void Unregister(const char* name);
  static EntityType* Find(const char* typeName);
  static EntityType* GetFirst();
  static void SetTemplateLookup(EntityTemplateLookupFn lookup);
};

// A registry: a singly linked list sorted by name (unsigned bytes, a shorter
// text before its extensions). The global one is constant-initialised, so
// registrations from any static initialiser find it ready.
class EntityTypeRegistry {
 public:
  constexpr EntityTypeRegistry() = default;
  ~EntityTypeRegistry() { Shutdown(); }
  EntityTypeRegistry(const EntityTypeRegistry&) = delete;
  EntityTypeRegistry& operator=(const EntityTypeRegistry&) = delete;

  // Merges the non-null factories into the record of that name (made when
  // missing) and returns it; the same name always gives the same record.
  EntityType* Register(const char* name, EntityClientFactory client, EntityServerFactory server,
                       EntityTemplateFactory tmpl);
  // Numbers the records in name order; logs records with exactly one of the
  // client and server factories.
  void Init();
  Entity_Template* CreateTemplateInstance(const char* typeName) const;
  Entity_Client* CreateClientInstance(const char* templateName, bool addToList) const;
  Entity_Server* CreateServerInstance(const char* templateName) const;
  void Shutdown();
  // Removes and frees the record of that name and numbers the rest again;
  // false when there is none.
  bool Unregister(const char* name);

  // Exact, case-sensitive lookup; null when absent.
  EntityType* Find(const char* typeName) const;
  EntityType* GetFirst() const { return head_; }
  int32_t GetCount() const;

  void SetTemplateLookup(EntityTemplateLookupFn lookup) { lookup_ = lookup; }
  EntityTemplateLookupFn GetTemplateLookup() const { return lookup_; }

 private:
  EntityType* head_ = nullptr;
  EntityTemplateLookupFn lookup_ = nullptr;
};

extern constinit EntityTypeRegistry g_EntityTypes;
