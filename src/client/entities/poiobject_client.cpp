/*
 * Registers the class's client factory under the type name "POIObject".
 */
#include "client/entities/poiobject_client.h"

EntityType* POIObject_Client::s_EntityType = POIObject_Client::Register("POIObject");
