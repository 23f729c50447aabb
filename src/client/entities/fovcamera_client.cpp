#include "client/entities/fovcamera_client.h"

EntityType* FOVCamera_Client::s_EntityType = FOVCamera_Client::Register("FOVCamera");
