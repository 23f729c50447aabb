/*
 * Registers the "Window" entity type, whose behaviour is all inherited.
 */
#include "client/entities/window_client.h"

EntityType* Window_Client::s_EntityType = Window_Client::Register("Window");
