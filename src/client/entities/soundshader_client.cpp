#include "client/entities/soundshader_client.h"

EntityType* SoundShader_Client::s_EntityType = SoundShader_Client::Register("SoundShader");
