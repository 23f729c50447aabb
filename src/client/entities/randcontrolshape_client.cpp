/*
 * Registers the RandControlShape entity type; all behaviour comes from its base.
 */
#include "client/entities/randcontrolshape_client.h"

EntityType* RandControlShape_Client::s_EntityType = RandControlShape_Client::Register("RandControlShape");
