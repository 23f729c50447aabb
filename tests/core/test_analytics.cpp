// Usage events against a small HTTP listener on 127.0.0.1 run by the test
// itself (bounded in connections and time; it stops by itself).
#include <gtest/gtest.h>

#include "harness/bm2_test.h"

#include "services/analytics.h"
#include "core/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// One scripted answer per connection, in order; the last one repeats.
struct sReply {
  int status;            // 0: read the request and stay silent
  const char* location;  // Location header, or null
};

// Serves one connection at a time on its own thread. The test thread reads only what is atomic
// (the count) or behind lock_ (the request lines).
class Listener {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back. The socket listens
  // before the thread starts, so a client that connects right after construction waits in the
  // backlog and is not refused.
  explicit Listener(std::vector<sReply> replies, int maxConnections = 8, int lifetimeMs = 10000)
      : replies_(std::move(replies)), maxConnections_(maxConnections) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t length = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    deadline_ = Clock::now() + std::chrono::milliseconds(lifetimeMs);
    thread_ = std::thread([this] { Run(); });
  }
  // The join comes before the closes because Run still polls fd_ and adds to silent_ until it
  // returns. It normally ends within one 20 ms poll, or later when a request is just being read
  // (up to about 2 s).
  ~Listener() {
    stop_ = true;
    thread_.join();
    for (int fd : silent_) close(fd);
    close(fd_);
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_.load(); }
  // Returns a copy, since the thread may add a line at the same time. A line is stored before its
  // answer is written, so a client that has its answer finds its request here.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  void Run() {
    // The first of three limits ends the loop: the stop flag, the lifetime or the connection
    // count. The short poll keeps all of them checked while no client comes. Once the loop has
    // ended, fd_ stays open until the destructor, so later clients connect but get no answer.
    while (!stop_ && Clock::now() < deadline_ && connections_ < maxConnections_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      // The index is taken before the count goes up: with two replies, connection 0 gets the
      // first, connection 1 the second, and connection 2 the second again. The list needs at least
      // one entry.
      const sReply reply = replies_[std::min<size_t>(connections_, replies_.size() - 1)];
      // Counts accepted connections, including those that send no full request, so it can briefly
      // be ahead of the number of stored lines.
      ++connections_;
      const std::string line = ReadRequestLine(client);
      {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(line);
      }
      if (reply.status == 0) {
        silent_.push_back(client);  // held open, never answered
        continue;
      }
      // The length of 2 is that of the body "ok". Closing after each answer makes every request, a
      // followed redirect too, open a new connection, so the connection count equals the request
      // count.
      std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: 2\r\n";
      if (reply.location) answer += std::string("Location: ") + reply.location + "\r\n";
      answer += "Connection: close\r\n\r\nok";
      if (write(client, answer.data(), answer.size()) < 0) {
        // the client gave up: nothing to do
      }
      close(client);
    }
  }

  // Reads up to the end of the headers (bounded in size and time).
  std::string ReadRequestLine(int client) {
    std::string data;
    char buffer[1024];
    const auto until = Clock::now() + std::chrono::milliseconds(2000);
    // The blank line ends a normal request. The size is tested before each read, so the last one
    // can go past 16384 by up to 1023 bytes.
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < 16384 && Clock::now() < until) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    // When no line end arrived, find gives npos and substr returns all that was read, which is an
    // empty string for a client that sent nothing.
    return data.substr(0, data.find("\r\n"));
  }

  std::vector<sReply> replies_;
  int maxConnections_;
  int fd_ = -1;
  int port_ = 0;
  Clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::vector<std::string> requests_;
  // Touched by the thread alone until the join; the destructor closes these sockets afterwards.
  std::vector<int> silent_;
  std::thread thread_;
};

// Analytics is called without an object, so what one test leaves behind would reach the next. The
// fixture gives each test a newly opened log and shuts the events down afterwards.
class Usage : public testing::Test {
 protected:
  void SetUp() override {
    log_ = bm2test::TempDir() + "/usage_log.txt";
    // A fatal failure here skips the test body, which could prove nothing without its log.
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));
  }
  void TearDown() override {
    // Runs after a failed assertion as well, so neither pending hits nor a changed time-out is
    // carried into the next test.
    Analytics::Shutdown();
    Analytics::SetTimeoutMs(0);
  }
  std::string Log() const { return bm2test::ReadFile(log_); }

  // Pumps until every request is retired (bounded).
  static bool Pump(int limitMs = 60000) {  // a bound only
    // The steady clock keeps the limit right when the system time is changed. With nothing
    // pending, the loop is skipped and the result is true at once.
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Analytics::PendingCount() > 0 && Clock::now() < until) {
      Analytics::Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Analytics::PendingCount() == 0;
  }

  std::string log_;
};

// Gives a port that was free a moment ago: it is bound, read back and closed without ever
// listening. A connection to it is refused as long as no other program takes the port in between.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t length = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}
}  // namespace

// Each hit is pumped to its end before the next is sent, which fixes the order of the two stored
// request lines.
TEST_F(Usage, RequestLinesOfBothFormatsWithEncodedFields) {
  Listener server({{200, nullptr}});
  ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "UA-12345-6", "4711 x"));
  EXPECT_STREQ(Analytics::GetBaseURL(),
               ("http://" + server.Host() + "/collect?v=1&tid=UA-12345-6&cid=4711+x").c_str());

  ASSERT_TRUE(
      Analytics::SendEvent(Analytics::kEventFormat, Analytics::GetBaseURL(), "game_start", "0.1", 42));
  ASSERT_TRUE(Pump());
  ASSERT_TRUE(Analytics::SendEvent(Analytics::kLabelEventFormat, Analytics::GetBaseURL(), "map_finish", "0.1",
                                   "Old Mill & co=1#top 100% \xC3\xA9t\xC3\xA9", -7));
  ASSERT_TRUE(Pump());

  // The label shows why fields are encoded: a raw '&' would start a new parameter and a raw '#'
  // would end the query. Spaces become '+', and the two bytes of each accented letter are encoded
  // one by one as %C3%A9.
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0],
            "GET /collect?v=1&tid=UA-12345-6&cid=4711+x&t=event&ec=game_start&ea=0.1&z=42 HTTP/1.1");
  EXPECT_EQ(requests[1],
            "GET /collect?v=1&tid=UA-12345-6&cid=4711+x&t=event&ec=map_finish&ea=0.1"
            "&el=Old+Mill+%26+co%3D1%23top+100%25+%C3%A9t%C3%A9&z=-7 HTTP/1.1");
  EXPECT_EQ(Log().find("Update() failed"), std::string::npos);
}

TEST_F(Usage, AnswersOtherThan200AreLogged) {
  struct Case {
    const char* name;
    std::vector<sReply> replies;
    // Each redirect that is followed counts as one more connection.
    int connections;
    const char* logged;  // null: nothing logged
  };
  // In the loop case the single 302 repeats without end. Six connections are the first request
  // plus five redirects, below the listener's cap of 8, so it is the client that gives up. The
  // logged URL is then the redirect's target, not the one first sent.
  const Case cases[] = {
      {"redirect then 200", {{302, "/final?x=1"}, {200, nullptr}}, 2, nullptr},
      {"server error",
       {{500, nullptr}},
       1,
       "/collect?v=1&tid=T-1&cid=c&t=event&ec=map_start&ea=0.1&z=1' with error 500\n"},
      {"redirect loop ends", {{302, "/again"}}, 6, "/again' with error 302\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener per case starts the connection count at zero again.
    Listener server(c.replies);
    ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "T-1", "c"));
    ASSERT_TRUE(
        Analytics::SendEvent(Analytics::kEventFormat, Analytics::GetBaseURL(), "map_start", "0.1", 1));
    ASSERT_TRUE(Pump());
    EXPECT_EQ(server.Connections(), c.connections);
    const std::string log = Log();
    if (c.logged) {
      EXPECT_NE(log.find(std::string("[Error] Update() failed for URL 'http://") + server.Host()),
                std::string::npos)
          << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Update() failed"), std::string::npos) << log;
    }
    Analytics::Shutdown();
    ASSERT_TRUE(g_Logger.Open(log_.c_str()));  // a fresh log for the next case
  }
}

// No HTTP answer exists here, so the logged error is 0 and not a status. The expected text stops
// at "z=" because SendNamedEvent is given no value for it.
TEST_F(Usage, ClosedPortLogsTheLine) {
  const std::string host = "127.0.0.1:" + std::to_string(ClosedPort());
  ASSERT_TRUE(Analytics::Init(host.c_str(), "T-1", "c"));
  ASSERT_TRUE(Analytics::SendNamedEvent("game_start"));
  ASSERT_TRUE(Pump());
  EXPECT_NE(Log().find("[Error] Update() failed for URL 'http://" + host +
                       "/collect?v=1&tid=T-1&cid=c&t=event"
                       "&ec=game_start&ea=0.1&z="),
            std::string::npos);
  EXPECT_NE(Log().find("' with error 0\n"), std::string::npos);
}

TEST_F(Usage, SilentCollectorNeverBlocksAndTimesOut) {
  Listener server({{0, nullptr}});
  // Well below the listener's 10 s lifetime and the loop's 60 s limit, so it is the client's
  // time-out that ends the hit.
  Analytics::SetTimeoutMs(2000);
  ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "T-1", "c"));
  ASSERT_TRUE(Analytics::SendNamedEvent("map_start"));
  const auto start = Clock::now();
  // Update only drives what is ready: it returns with the hit still waiting
  // for the silent collector, call after call, until the time-out retires it.
  int32_t updates = 0, returnedWaiting = 0;
  while (Analytics::PendingCount() > 0 && Clock::now() - start < std::chrono::seconds(60)) {
    Analytics::Update();
    ++updates;
    // Adds 1 for each Update that came back with the hit still pending.
    returnedWaiting += Analytics::PendingCount() > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Analytics::PendingCount(), 0);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_GE(returnedWaiting, 1);
  // Only the last Update retired the hit; each one before it returned with the hit waiting. With
  // 300 updates, 299 returned that way.
  EXPECT_EQ(returnedWaiting, updates - 1);
  // The start is taken after the send, so the measured time can fall a little short of 2000 ms;
  // 100 ms of slack allows for that.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_NE(Log().find("' with error 0\n"), std::string::npos);
}

TEST_F(Usage, ShutdownFreesPendingTransfers) {
  Listener server({{0, nullptr}});
  ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "T-1", "c"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Analytics::SendNamedEvent("map_finish", "mission one"));
  Analytics::Update();
  // The collector stays silent, so one Update cannot finish any of the three hits and Shutdown
  // meets them all in flight.
  EXPECT_EQ(Analytics::PendingCount(), 3);
  Analytics::Shutdown();  // LeakSanitizer checks that every handle went
  EXPECT_EQ(Analytics::PendingCount(), 0);
  EXPECT_FALSE(Analytics::IsActive());
  EXPECT_FALSE(Analytics::SendNamedEvent("map_start"));
  Analytics::Update();  // nothing to do
}

namespace {
// Linux lists the files mapped into the process here. If the list cannot be opened the text stays
// empty and the answer is false.
bool CurlMapped() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}
}  // namespace

// libcurl (and the libraries it pulls in) is loaded only once usage events are on.
TEST_F(Usage, LibcurlLoadsOnlyWithUsageEventsOn) {
  if (CurlMapped()) GTEST_SKIP() << "an earlier case of this process turned usage events on";
  // Refused settings must leave the library unloaded, so these calls come before the one that is
  // accepted.
  EXPECT_FALSE(Analytics::Init("", "", "c"));
  EXPECT_FALSE(Analytics::Init("example.com", "T-1", ""));
  EXPECT_FALSE(CurlMapped());
  Listener server({{200, nullptr}});
  ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "T-1", "c"));
  EXPECT_TRUE(CurlMapped());
  EXPECT_TRUE(Analytics::SendNamedEvent("game_start"));
}

TEST_F(Usage, NoOrBadSettingsSendNothing) {
  // A real listener stands behind the bad settings, so a hit sent by mistake would be counted.
  Listener server({{200, nullptr}}, 8, 1500);
  EXPECT_FALSE(Analytics::Init("", "", "c"));
  EXPECT_FALSE(Analytics::SendNamedEvent("game_start"));
  EXPECT_EQ(Log().find("Analytics"), std::string::npos);  // no settings: quiet

  // Includes the colon, such as ":40000", so it can be put straight behind a host.
  const std::string port = server.Host().substr(server.Host().find(':'));
  struct Case {
    std::string host, tid;
  };
  // Covers a scheme, user info, a path, a query, ports outside 1 to 65535, malformed names and
  // addresses, an IPv6 literal, and tracking ids with characters that would change the query.
  const Case bad[] = {
      {"http://127.0.0.1" + port, "T-1"},
      {"user@127.0.0.1" + port, "T-1"},
      {"127.0.0.1" + port + "/x", "T-1"},
      {"127.0.0.1" + port + "?a=b", "T-1"},
      {"127.0.0.1:0", "T-1"},
      {"127.0.0.1:65536", "T-1"},
      {"1.2.3", "T-1"},
      {"-bad.example", "T-1"},
      {"a..b", "T-1"},
      {"256.1.1.1", "T-1"},
      {"127.0.0.1" + port, "T 1"},
      {"127.0.0.1" + port, "T&x=1"},
      {"127.0.0.1" + port, "T/1"},
      {"[::1]" + port, "T-1"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(Analytics::Init(c.host.c_str(), c.tid.c_str(), "c")) << c.host << " " << c.tid;
    EXPECT_FALSE(Analytics::SendNamedEvent("game_start"));
  }
  EXPECT_NE(Log().find("usage events off"), std::string::npos);
  for (const char* good : {"collector.example.org", "localhost:8080", "10.0.0.1", "a-b.c9"})
    EXPECT_TRUE(Analytics::IsValidHost(good)) << good;
  Analytics::Shutdown();
  // Longer than two of the listener's 20 ms polls, so a stray connection would be accepted and
  // counted before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Usage, HitsThatDoNotFitOrBendTheFormatAreRefused) {
  Listener server({{200, nullptr}}, 8, 1500);
  ASSERT_TRUE(Analytics::Init(server.Host().c_str(), "T-1", "c"));
  const std::string longLabel(700, '&');  // 2,100 characters once encoded
  EXPECT_FALSE(Analytics::SendEvent(Analytics::kLabelEventFormat, Analytics::GetBaseURL(), "map_finish",
                                    "0.1", longLabel.c_str(), 1));
  EXPECT_NE(Log().find("[Error] Analytics: hit refused"), std::string::npos);
  // The hit must start with the collector's base URL.
  EXPECT_FALSE(Analytics::SendEvent("%s&t=event&ec=%s", "http://elsewhere.example/collect?v=1", "x"));
  // Here the base URL is only an argument further back, so its mere presence in the hit is not
  // enough.
  EXPECT_FALSE(Analytics::SendEvent("http://elsewhere.example/?%s", Analytics::GetBaseURL()));
  EXPECT_EQ(Analytics::PendingCount(), 0);

  char hit[Analytics::kHitSize];
  // Mixes argument sizes on purpose: a conversion read with the wrong width could spoil the values
  // after it.
  EXPECT_TRUE(Analytics::FormatHit(hit, sizeof(hit), "%s&a=%u&b=%ld&c=%lld&d=%llu&e=100%%",
                                   Analytics::GetBaseURL(), 7u, -8L, -9LL, 10ULL));
  EXPECT_EQ(std::string(hit), std::string(Analytics::GetBaseURL()) + "&a=7&b=-8&c=-9&d=10&e=100%");
  // Exactly 2,047 characters fit; one more does not.
  const size_t room = 2047 - strlen(Analytics::GetBaseURL()) - 3;
  EXPECT_TRUE(Analytics::FormatHit(hit, sizeof(hit), "%s&l=%s", Analytics::GetBaseURL(),
                                   std::string(room, 'x').c_str()));
  EXPECT_EQ(strlen(hit), 2047u);
  EXPECT_FALSE(Analytics::FormatHit(hit, sizeof(hit), "%s&l=%s", Analytics::GetBaseURL(),
                                    std::string(room + 1, 'x').c_str()));
  Analytics::Shutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Connections(), 0);
}
