// The cost the host adds to a service request, against libcurl doing the same request by itself,
// and how well concurrent calls overlap. Prints ratios; targets: ≤ 1.05 and ≤ 1.5.
#include "core/commands.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "scripted_server.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

using namespace zelvano;
using namespace zelvano::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKey = "zbn_" + std::string(40, '7');

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t sink(char*, size_t s, size_t n, void* out) {
  (void)out;
  return s * n;
}

// What a hand-written client would do: one easy handle, the same headers, connection kept alive.
class RawClient {
 public:
  RawClient(const std::string& url, const std::string& ca) : url_(url) {
    h_ = curl_easy_init();
    for (const char* line : {"Accept: application/json", "Accept-Language: tr", "Authorization: Bearer tok",
                             "X-Access-Token: tok", "User-Agent: Zelvano-Clientarea/0.1"})
      headers_ = curl_slist_append(headers_, line);
    headers_ = curl_slist_append(headers_, ("X-API-Key: " + kKey).c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(h_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  ~RawClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(h_);
  }
  double timed() {
    auto t0 = Clock::now();
    curl_easy_perform(h_);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }

 private:
  std::string url_, body_;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
};

// From dispatch until the answer is handed to the reply callback. The bench waits by spinning so that
// its own wake-up is not counted: delivering the answer to the page is the window's business.
double timed_call(CommandTable& table, const Json& args) {
  std::atomic<bool> done{false};
  Clock::time_point answered;
  auto t0 = Clock::now();
  table.dispatch("api", args, [&](Answer) {
    answered = Clock::now();
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) __builtin_ia32_pause();
  return std::chrono::duration<double, std::micro>(answered - t0).count();
}

Answer call(CommandTable& table, const Json& args) {
  std::promise<Answer> p;
  table.dispatch("api", args, [&p](Answer a) { p.set_value(std::move(a)); });
  return p.get_future().get();
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ScriptedServer server([](const Received& r) {
    zelvano::test::ScriptedReply reply;
    reply.body = R"({"data":[{"id":1,"domain":"ornek.com","license_key":"ZV-1"}]})";
    if (r.path.find("/slow") != std::string::npos) reply.delay_ms = 200;
    return reply;
  });

  auto state = std::make_shared<HostState>(std::make_shared<MemoryTokenStore>(), "com.zelvano.clientarea.bench");
  state->api_base = server.origin() + "/api/v1";
  state->api_key = kKey;
  state->token.update(std::string("tok"));
  CurlClientOptions options;
  options.extra_ca_file = server.ca_file();
  auto client = make_curl_client(options);
  if (!client) {
    std::fprintf(stderr, "bench: %s\n", client.error().c_str());
    return 1;
  }
  state->http = std::move(*client);
  CommandTable table(state, std::make_shared<TaskRunner>());

  constexpr int kRounds = 3000;
  const Json args = {{"method", "GET"}, {"path", "licenses"}, {"body", {{"limit", 8}}}};
  RawClient raw(server.origin() + "/api/v1/licenses?limit=8", server.ca_file());
  for (int i = 0; i < 100; ++i) {  // warm: connections, TLS sessions, the worker thread
    call(table, args);
    raw.timed();
  }
  // Alternate call by call, so a slower moment of the machine weighs on both alike.
  std::vector<double> host_us, raw_us;
  for (int i = 0; i < kRounds; ++i) {
    host_us.push_back(timed_call(table, args));
    raw_us.push_back(raw.timed());
  }
  std::vector<double> direct_us;
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    service_call(*state, "GET", "licenses", Json{{"limit", 8}});
    direct_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::printf("service call on the calling thread (no hop): %.1f us\n", median(direct_us));
  double host_median = median(host_us), raw_median = median(raw_us);
  std::printf("api call over a reused connection: host %.1f us, raw libcurl %.1f us, ratio %.3f (target <= 1.05)\n",
              host_median, raw_median, host_median / raw_median);

  // What never sending a changing request twice costs: each one goes on a connection of its own.
  {
    HttpRequest post;
    post.method = "POST";
    post.url = server.origin() + "/api/v1/wallet/transfer";
    post.headers = {{"X-API-Key", kKey}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};
    post.has_body = true;
    post.body = R"({"amount":1})";
    std::vector<double> fresh_us, kept_us;
    for (int i = 0; i < 400; ++i) {
      for (bool may_resend : {false, true}) {
        post.may_resend = may_resend;
        auto t = Clock::now();
        (void)state->http->perform(post);
        (may_resend ? kept_us : fresh_us)
            .push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
      }
    }
    std::printf("POST on a connection of its own %.0f us, on a kept connection %.0f us: %+.0f us per changing call\n",
                median(fresh_us), median(kept_us), median(fresh_us) - median(kept_us));
  }

  const Json slow = {{"method", "GET"}, {"path", "slow"}};
  auto t0 = Clock::now();
  call(table, slow);
  double one = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // The first burst opens a connection per call; the second finds them open, as a page's later visits do.
  constexpr int kConcurrent = 100;
  for (const char* burst : {"first burst (new connections)", "next burst (connections reused)"}) {
    std::vector<std::promise<Answer>> promises(kConcurrent);
    std::vector<std::future<Answer>> pending;
    t0 = Clock::now();
    for (auto& p : promises) {
      pending.push_back(p.get_future());
      table.dispatch("api", slow, [&p](Answer a) { p.set_value(std::move(a)); });
    }
    for (auto& f : pending) f.get();
    double hundred = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::printf("100 concurrent delayed calls, %s: %.0f ms, one call %.0f ms, ratio %.2f (target <= 1.5)\n", burst,
                hundred, one, hundred / one);
  }
  return 0;
}
