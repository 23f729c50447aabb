#pragma once
// What a server (possibly a remote peer) sends wrong is logged at most once a
// second per kind, so a faulty or hostile server cannot flood the log.
#include <cstdint>

enum eClientFault : int32_t {
  CLIENTFAULT_UNKNOWN_ENTITY = 0,  // an entity event for an id without an entity
  CLIENTFAULT_MESSAGE_TYPE,        // a message number the client does not know
  CLIENTFAULT_PLAYER_INDEX,        // a player index outside 0..3
  CLIENTFAULT_GOCODE,              // a go-code outside 1..4
  CLIENTFAULT_NOT_FINITE,          // a position, radius or rotation that is not finite
  CLIENTFAULT_SHORT_MESSAGE,       // a message that ends before its fields
  CLIENTFAULT_NO_MAP,              // a mission result without a map
  CLIENTFAULT_UNKNOWN_TEMPLATE,    // a snapshot record of a template the catalogue lacks
  CLIENTFAULT_PATH_EDIT,           // a path edit or path that does not fit the human's paths
  CLIENTFAULT_UNKNOWN_SOUND,       // a sound name this install does not define
  CLIENTFAULT_ACTION_RECORD,       // an action waypoint's record that does not read
  CLIENTFAULT_DEBRIS_TEMPLATE,     // debris of a template the catalogue lacks
  CLIENTFAULT_HUMAN_VALUE,         // a human record's value outside what its template and the map allow
  CLIENTFAULT_COUNT
};

bool Client_ShouldLogFault(eClientFault kind);
// Every kind may be told again at once (a new client in the same process).
void Client_ForgetLoggedFaults();
