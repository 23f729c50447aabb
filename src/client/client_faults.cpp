/*
 * Decides whether a fault of one kind may be logged now, using one limiter that lives across
 * calls.
 */
#include "client/client_faults.h"

#include "common/kernel/os.h"
#include "common/kernel/ratelimit.h"

bool Client_ShouldLogFault(eClientFault kind) {
  static LogRateLimiter<CLIENTFAULT_COUNT> s_Limiter;
  return s_Limiter.Allow(0, uint32_t(kind), OS_GetTimeMicroseconds(), 1000000u);
}
