// Developer aids and side services: a profiler timer pair among 100 stats,
// one usage-event pump with 20 pending requests, one lighting step.
#include <benchmark/benchmark.h>

#include "services/analytics.h"
#include "services/chroma.h"
#include "services/profiler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
void BM_ProfilerTimerPair(benchmark::State& state) {
  char names[100][16];
  for (int i = 0; i < 100; ++i) {
    snprintf(names[i], sizeof(names[i]), "stat_%02d", i);
    Profiler_BeginTimer(names[i]);
    Profiler_EndTimer(names[i]);
  }
  for (auto _ : state) {
    Profiler_BeginTimer("stat_42");
    benchmark::DoNotOptimize(Profiler_EndTimer("stat_42"));
  }
  Profiler_Shutdown();
}
BENCHMARK(BM_ProfilerTimerPair);

// A collector that takes connections into its backlog and never answers, so
// the 20 requests stay pending for the whole run.
void BM_AnalyticsUpdate20Pending(benchmark::State& state) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    state.SkipWithError("no loopback listener");
    close(fd);
    return;
  }
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  Analytics::SetTimeoutMs(600000);
  if (!Analytics::Init(host.c_str(), "T-1", "bench")) {
    state.SkipWithError("no sender");
    close(fd);
    return;
  }
  for (int i = 0; i < 20; ++i) Analytics::SendNamedEvent("map_finish", "bench mission");
  for (int i = 0; i < 50; ++i) Analytics::Update();  // connected and sent
  for (auto _ : state) Analytics::Update();
  state.counters["pending"] = Analytics::PendingCount();
  Analytics::Shutdown();
  close(fd);
}
BENCHMARK(BM_AnalyticsUpdate20Pending)->Unit(benchmark::kMicrosecond);

// The busiest step: fade, flash ring, pulse and go-codes together.
void BM_ChromaStep(benchmark::State& state) {
  Chroma_SetLayer(&Chroma_RecordingApi());
  g_ChromaState.SetColorState(2);
  g_ChromaState.pulse = true;
  g_ChromaState.goCodes = 15;
  for (auto _ : state) {
    g_ChromaState.fadeTimeLeft = 50;
    g_ChromaState.StartFlash(1.0f, 0.5f, 0.2f, 6 | (5 << 8), false);
    Chroma_UpdateEffects(17);
  }
  Chroma_SetLayer(nullptr);
}
BENCHMARK(BM_ChromaStep)->Unit(benchmark::kMicrosecond);
}  // namespace
