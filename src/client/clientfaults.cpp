/*
 * Limits fault logging per kind through one shared limiter, which Client_ForgetLoggedFaults
 * replaces with a fresh one.
 */
#include "client/clientfaults.h"

#include "core/os.h"
#include "core/ratelimit.h"

namespace {
LogRateLimiter<CLIENTFAULT_COUNT> s_Limiter;
}

bool Client_ShouldLogFault(eClientFault kind) {
  return s_Limiter.Allow(0, uint32_t(kind), OS_GetTimeMicroseconds(), 1000000u);
}

void Client_ForgetLoggedFaults() { s_Limiter = LogRateLimiter<CLIENTFAULT_COUNT>(); }
