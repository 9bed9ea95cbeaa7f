#include "platform/linux/curl_http_client.hpp"

#include "core/answer_head.hpp"
#include "core/process_limits.hpp"
#include "core/spin_pause.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvano {
namespace {

std::once_flag g_curl_init;

// One exchange in flight: the caller's thread waits on `done` while the network thread drives it.
struct Transfer {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::size_t max_body = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool too_large = false;
  bool any_byte = false;  // something of the answer arrived
  AnswerHead head;
  std::string body;
  CURLcode result = CURLE_OK;
  std::atomic<bool> done{false};
};

// One network thread with its curl multi handle. A transfer waiting on the network costs one socket
// and no thread of its own, so any number may be in flight within the usual open-file limit, and the
// multi handle's connection cache lets later calls reuse connections.
struct Network {
  static constexpr std::chrono::milliseconds kDeadlineGrace{200};
  // How long the thread keeps polling without sleeping after activity: a page's next call usually
  // comes within this, and waking a thread blocked in the kernel costs more than a loopback request.
  static constexpr std::chrono::microseconds kQuietSpin{1000};
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> active{0};  // transfers submitted and not yet done
  std::mutex mutex;
  std::deque<Transfer*> incoming;
  std::vector<Transfer*> running;  // only touched by the network thread

  void submit(Transfer* t) {
    active.fetch_add(1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex);
      incoming.push_back(t);
    }
    curl_multi_wakeup(multi);
  }

  // A transfer the network thread was driving has ended.
  void finished(Transfer* t) {
    running.erase(std::find(running.begin(), running.end(), t));
    complete(t);
  }

  void complete(Transfer* t) {
    active.fetch_sub(1, std::memory_order_relaxed);
    t->done.store(true, std::memory_order_release);
    t->done.notify_one();
  }

  // Adds new transfers, drives all of them, and hands each result back.
  void run() {
    std::vector<Transfer*> adding;
    auto quiet_since = std::chrono::steady_clock::now();
    while (!stopping.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        adding.assign(incoming.begin(), incoming.end());
        incoming.clear();
      }
      for (Transfer* t : adding) {
        curl_easy_setopt(t->handle, CURLOPT_PRIVATE, t);
        CURLMcode mc = curl_multi_add_handle(multi, t->handle);
        if (mc != CURLM_OK) {
          t->result = CURLE_FAILED_INIT;
          std::snprintf(t->errbuf.data(), t->errbuf.size(), "%s", curl_multi_strerror(mc));
          complete(t);
        } else {
          running.push_back(t);
        }
      }
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      bool progressed = !adding.empty();
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        if (t) {
          t->result = rc;
          finished(t);
        }
        progressed = true;
      }
      auto now = std::chrono::steady_clock::now();
      // libcurl ends a transfer at its time limit once it is connecting; one still waiting for a free
      // connection slot is ended here, so every call answers by its deadline.
      auto nearest = std::chrono::steady_clock::time_point::max();
      for (std::size_t i = 0; i < running.size();) {
        Transfer* t = running[i];
        if (now > t->deadline + kDeadlineGrace) {
          curl_multi_remove_handle(multi, t->handle);
          t->result = CURLE_OPERATION_TIMEDOUT;
          std::snprintf(t->errbuf.data(), t->errbuf.size(), "no answer within the time limit");
          finished(t);
          progressed = true;
          continue;
        }
        nearest = std::min(nearest, t->deadline + kDeadlineGrace);
        ++i;
      }
      if (progressed) quiet_since = now;
      // Right after activity the next request usually follows within microseconds: poll without
      // sleeping for a moment before blocking in the kernel.
      int wait_ms = now - quiet_since < kQuietSpin ? 0 : 1000;
      if (wait_ms > 0 && nearest != std::chrono::steady_clock::time_point::max()) {
        auto until_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count() + 1;
        wait_ms = static_cast<int>(std::clamp<long long>(until_deadline, 1, wait_ms));
      }
      curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (Transfer* t : incoming) {
      t->result = CURLE_ABORTED_BY_CALLBACK;
      complete(t);
    }
    incoming.clear();
  }
};

// The connections the process may hold at once, shared by every network thread. A call beyond them waits
// for one while others come free; when none has come free for a while, every one is held by a call the
// service is not answering, and waiting longer would only hold this call behind them until its time
// limit: it fails alone instead, at once and with the reason.
class ConnectionSlots {
 public:
  static constexpr std::chrono::seconds kStalled{5};
  explicit ConnectionSlots(std::size_t total) : total_(total), last_freed_(std::chrono::steady_clock::now()) {}
  std::size_t total() const { return total_; }

  // Takes a slot, in the order calls asked; the failure text when there is none to wait for.
  Result<void> take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    const auto asked = std::chrono::steady_clock::now();
    for (;;) {
      if (in_use_ < total_ && waiting_.front() == ticket) break;
      const auto now = std::chrono::steady_clock::now();
      const auto stalled_at = std::max(asked, last_freed_) + kStalled;
      std::optional<std::string> why;
      if (now >= deadline) why = "no answer within the time limit";
      if (now >= stalled_at)
        why = "no connection to the service is free: all " + std::to_string(total_) +
              " are held by calls it has not answered";
      if (why) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        changed_.notify_all();  // the next in line may be the first now
        return fail(*why);
      }
      changed_.wait_until(lock, std::min(deadline, stalled_at));
    }
    waiting_.pop_front();
    ++in_use_;
    changed_.notify_all();
    return {};
  }

  void give_back() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --in_use_;
      last_freed_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
  }

 private:
  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t in_use_ = 0;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
  std::chrono::steady_clock::time_point last_freed_;
};

// Connections the process may hold at once: as many as its open-file limit allows (raised as far as the
// system lets it), less the files the rest of the program needs and the idle connections the network
// threads keep; at most kMostConnections, so that a runaway page cannot open thousands at the service.
std::size_t connection_budget(std::size_t idle_kept) {
  constexpr std::size_t kMostConnections = 4096;
  constexpr std::size_t kFilesForTheRest = 96;  // the toolkit, the web engine's channels, the keyring, files
  auto limit = raise_open_file_limit();
  if (!limit) return kMostConnections;
  const std::size_t reserve = kFilesForTheRest + idle_kept;
  return std::clamp<std::size_t>(*limit > 2 * reserve ? *limit - reserve : *limit / 4, 1, kMostConnections);
}

// Every transfer of the process runs on a few network threads (TLS handshakes of a burst spread over
// them); callers block in perform() until their transfer ends.
class CurlClient final : public HttpClient {
 public:
  CurlClient(CurlClientOptions options, std::string system_ca_dir)
      : options_(std::move(options)),
        system_ca_dir_(std::move(system_ca_dir)),
        expected_networks_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxNetworkThreads)),
        slots_(connection_budget(expected_networks_ * kIdleConnections)) {
    for (std::size_t i = 0; i < expected_networks_; ++i) {
      auto net = std::make_unique<Network>();
      net->multi = curl_multi_init();
      if (!net->multi) return;
      // Idle connections kept for reuse after a burst; transfers in flight are not limited by it.
      curl_multi_setopt(net->multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
      // The slots bound the connections in use over all threads, whichever thread a call lands on, so
      // no thread's own share can run out while another's lies unused; this is only a backstop.
      curl_multi_setopt(net->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(slots_.total()));
      Network* raw = net.get();
      try {
        net->thread = std::thread([raw] { raw->run(); });
      } catch (const std::system_error&) {
        // Under a process limit: the threads already running serve every call; with none the client
        // cannot be built, which setup reports.
        curl_multi_cleanup(net->multi);
        expected_networks_ = std::max<std::size_t>(networks_.size(), 1);
        return;
      }
      networks_.push_back(std::move(net));
    }
  }

  ~CurlClient() override {
    for (auto& net : networks_) {
      net->stopping.store(true);
      curl_multi_wakeup(net->multi);
      net->thread.join();
      curl_multi_cleanup(net->multi);
    }
  }

  bool ready() const { return expected_networks_ > 0 && networks_.size() == expected_networks_; }

  HttpResponse perform(const HttpRequest& request) override {
    const auto deadline = std::min(request.deadline, std::chrono::steady_clock::now() + options_.time_limit);
    // A request that changes something always has a connection of its own; a replay-safe one that met
    // a kept connection the service had already closed goes out once more, on a fresh connection.
    for (bool fresh = !request.may_resend;; fresh = true) {
      Transfer t;
      HttpResponse response;
      t.handle = acquire();
      if (!t.handle) {
        response.error = "could not create a transfer";
        return response;
      }
      if (auto prepared = prepare(t, request, deadline, fresh); !prepared) {
        response.error = "the request could not be built: " + prepared.error();
        finish(t);
        return response;
      }
      if (auto slot = slots_.take(deadline); !slot) {
        response.error = slot.error();
        finish(t);
        return response;
      }
      run(t);
      slots_.give_back();
      if (!fresh && met_closed_connection(t) && std::chrono::steady_clock::now() < deadline) {
        finish(t);
        continue;
      }
      response = answer_of(t);
      finish(t);
      return response;
    }
  }

 private:
  void run(Transfer& t) {
    // The least busy network thread; when all are idle the first, so calls one after another find the
    // connection the previous one left open.
    Network* net = networks_.front().get();
    for (auto& n : networks_)
      if (n->active.load(std::memory_order_relaxed) < net->active.load(std::memory_order_relaxed)) net = n.get();
    net->submit(&t);
    // A loopback answer often arrives within microseconds; sleeping and waking would cost more.
    auto until = std::chrono::steady_clock::now() + kSpin;
    while (!t.done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) spin_pause();
    t.done.wait(false, std::memory_order_acquire);
  }

  // The exchange went out on a kept connection that turned out closed, and nothing of an answer came
  // back: the service cannot have carried the request out on it.
  static bool met_closed_connection(Transfer& t) {
    if (t.any_byte) return false;
    if (t.result != CURLE_SEND_ERROR && t.result != CURLE_RECV_ERROR && t.result != CURLE_GOT_NOTHING) return false;
    long connects = 0;
    return curl_easy_getinfo(t.handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
  }

  HttpResponse answer_of(Transfer& t) {
    HttpResponse response;
    // libcurl refuses an announced length past the cap as soon as it reads it, before the head ends.
    if (t.too_large || t.result == CURLE_FILESIZE_EXCEEDED) {
      response.too_large = true;
      response.error = "the answer is too large";
      return response;
    }
    if (!t.head.complete()) {
      response.error = t.head.error();
      if (response.error.empty()) response.error = curl_error(t);
      return response;
    }
    response.status = t.head.status();
    if (response.status >= 300 && response.status < 400) {
      curl_header* h = nullptr;
      if (curl_easy_header(t.handle, "Location", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
        response.location = h->value;
    }
    if (t.result == CURLE_OK) {
      response.received = true;
      response.body_complete = true;
      response.body = std::move(t.body);
    } else {
      // The head arrived but the body did not finish: an answer without a readable body.
      response.received = true;
    }
    return response;
  }

  static std::string curl_error(const Transfer& t) {
    std::string detail = t.errbuf[0] ? std::string(t.errbuf.data()) : std::string();
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    std::string error = curl_easy_strerror(t.result);
    if (!detail.empty() && detail != error) error += ": " + detail;
    return error;
  }

  // Sets the request's options on its handle; a failure names the option that failed.
  Result<void> prepare(Transfer& t, const HttpRequest& request, std::chrono::steady_clock::time_point deadline,
                       bool fresh) {
    CURL* h = t.handle;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way to send a header with an empty value; "Name:" would drop it.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(t.headers, line.c_str());
      if (!next) return fail("out of memory for the headers");
      t.headers = next;
    }
    const std::string agent = std::string("User-Agent: ") + kUserAgent;
    for (const char* line : {agent.c_str(), "Expect:"}) {
      curl_slist* next = curl_slist_append(t.headers, line);
      if (!next) return fail("out of memory for the headers");
      t.headers = next;
    }
    t.max_body = request.max_body;
    t.deadline = deadline;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const long time_left = std::clamp<long>(static_cast<long>(left.count()), 1, options_.time_limit.count());
    const bool head = request.method == "HEAD";
    const bool custom = !head && (request.method != "GET" || request.has_body);
    const curl_off_t max_body =
        request.max_body > static_cast<std::size_t>(INT64_MAX) ? 0 : static_cast<curl_off_t>(request.max_body);

    Options o(h);
    o.set(CURLOPT_URL, request.url.c_str(), "CURLOPT_URL");
    o.set(CURLOPT_HTTPHEADER, t.headers, "CURLOPT_HTTPHEADER");
    o.set(CURLOPT_ERRORBUFFER, t.errbuf.data(), "CURLOPT_ERRORBUFFER");
    o.set(CURLOPT_TIMEOUT_MS, time_left, "CURLOPT_TIMEOUT_MS");
    // Method and body options are set in full each time, so no request inherits another's.
    o.set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET");
    o.set(CURLOPT_NOBODY, head ? 1L : 0L, "CURLOPT_NOBODY");
    o.set(CURLOPT_CUSTOMREQUEST, custom ? request.method.c_str() : nullptr, "CURLOPT_CUSTOMREQUEST");
    if (request.has_body) {
      o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()), "CURLOPT_POSTFIELDSIZE_LARGE");
      o.set(CURLOPT_POSTFIELDS, request.body.data(), "CURLOPT_POSTFIELDS");
    }
    // libcurl sends a request again on a new connection when a reused one turns out closed, even
    // after the service may have read it. A request that changes something gets a connection of its
    // own instead, where that cannot happen, and closes it afterwards: kept, every changing call would
    // add one more connection to the pool for the service to close while it idles.
    o.set(CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L, "CURLOPT_FRESH_CONNECT");
    o.set(CURLOPT_FORBID_REUSE, request.may_resend ? 0L : 1L, "CURLOPT_FORBID_REUSE");
    o.set(CURLOPT_MAXFILESIZE_LARGE, max_body, "CURLOPT_MAXFILESIZE_LARGE");
    o.set(CURLOPT_WRITEFUNCTION, &CurlClient::write_cb, "CURLOPT_WRITEFUNCTION");
    o.set(CURLOPT_WRITEDATA, &t, "CURLOPT_WRITEDATA");
    o.set(CURLOPT_HEADERFUNCTION, &CurlClient::header_cb, "CURLOPT_HEADERFUNCTION");
    o.set(CURLOPT_HEADERDATA, &t, "CURLOPT_HEADERDATA");
    if (o.failed) return fail(*o.failed);
    return {};
  }

  // Collects the first failing option with libcurl's reason.
  struct Options {
    explicit Options(CURL* handle) : h(handle) {}
    template <class V>
    void set(CURLoption option, V value, const char* name) {
      if (failed) return;
      CURLcode rc = curl_easy_setopt(h, option, value);
      if (rc != CURLE_OK) failed = std::string(name) + ": " + curl_easy_strerror(rc);
    }
    CURL* h;
    std::optional<std::string> failed;
  };

  void finish(Transfer& t) {
    curl_easy_setopt(t.handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(t.handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(t.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(t.handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(t.handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(t.handle, CURLOPT_HEADERDATA, nullptr);
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
    release(t.handle);
  }

  // Every line of every head, interim ones included; the core decides what makes an answer.
  static size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    t->any_byte = true;
    return t->head.feed(std::string_view(data, bytes)) ? bytes : 0;
  }

  static size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->body.size() + bytes > t->max_body) {
      t->too_large = true;
      return 0;  // ends the transfer: nothing more of it is read
    }
    t->body.append(data, bytes);
    return bytes;
  }

  // Every transfer gets an easy handle of its own, never one a previous transfer used: Debian 12's libcurl
  // (7.88) keeps a pointer to the last header of a handle's previous answer, and an answer that opens
  // with a folded header line then reads freed memory through it. Connections are kept by the network
  // thread's multi handle, not by easy handles, so they are reused all the same.
  CURL* acquire() {
    CURL* h = curl_easy_init();
    if (h && !configure(h)) {
      curl_easy_cleanup(h);
      return nullptr;
    }
    return h;
  }

  void release(CURL* h) { curl_easy_cleanup(h); }

  // The client's fixed behaviour, set once per handle; per-request options are set by prepare().
  bool configure(CURL* h) {
    Options o(h);
    o.set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
    o.set(CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION");  // the service call decides
    o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "CURLOPT_HTTP_VERSION");
    // A proxy's answer to CONNECT is not the service's head.
    o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS");
    // Servers close connections that idle (Apache after 5 s, the service's own after 5 s): one idle
    // for longer than this is not reused, so a call rarely meets a connection closed under it.
    // libcurl counts whole seconds and drops a connection once its idle time passes the setting:
    // with 2, a connection idle for 3 s or more is not taken, 2 s before Apache closes it.
    o.set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds, "CURLOPT_MAXAGE_CONN");
    const char* protocols = options_.allow_plain_http ? "http,https" : "https";
    o.set(CURLOPT_PROTOCOLS_STR, protocols, "CURLOPT_PROTOCOLS_STR");
    o.set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
    o.set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
    if (!options_.extra_ca_file.empty()) {
      // The private CA as the bundle and the system's hashed folder beside it: both are trusted, and the
      // folder is looked up per certificate instead of parsing every public root for each connection.
      o.set(CURLOPT_CAINFO, options_.extra_ca_file.c_str(), "CURLOPT_CAINFO");
      if (!system_ca_dir_.empty()) o.set(CURLOPT_CAPATH, system_ca_dir_.c_str(), "CURLOPT_CAPATH");
    }
    return !o.failed;
  }

  static constexpr long kMaxIdleSeconds = 2;
  static constexpr long kIdleConnections = 32;  // per network thread
  static constexpr std::size_t kMaxNetworkThreads = 4;
  static constexpr std::chrono::microseconds kSpin{200};
  CurlClientOptions options_;
  std::string system_ca_dir_;
  std::size_t expected_networks_ = 0;
  ConnectionSlots slots_;
  std::vector<std::unique_ptr<Network>> networks_;
};

// The system's hashed CA folder, so an extra CA adds to the public roots instead of replacing them.
std::string system_ca_dir() {
  std::string path;
  if (CURL* h = curl_easy_init()) {
    char* p = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAPATH, &p) == CURLE_OK && p) path = p;
    curl_easy_cleanup(h);
  }
  if (path.empty()) path = "/etc/ssl/certs";
  return path;
}

// A CA bundle is a few hundred kilobytes at most; anything far larger is not one.
constexpr std::uintmax_t kMaxCaFileBytes = 16u << 20;

// Whether the extra CA file can be used, and why not; never blocks on a FIFO or a device.
Result<void> check_ca_file(const std::string& path) {
  const std::string where = "the CA file " + path + " (ZELVANO_CA_FILE)";
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail(where + " does not exist");
  if (std::filesystem::is_directory(status)) return fail(where + " is a folder, not a file");
  if (!std::filesystem::is_regular_file(status)) return fail(where + " is not a regular file");
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(where + " cannot be read: " + ec.message());
  if (size > kMaxCaFileBytes) return fail(where + " is too large to be a CA bundle");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(where + " cannot be opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(where + " cannot be read");
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return fail(where + " holds no PEM certificate");
  return {};
}

}  // namespace

Result<std::shared_ptr<HttpClient>> make_curl_client(const CurlClientOptions& options) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return fail("the HTTP client has no TLS support");

  std::string ca_dir;
  if (!options.extra_ca_file.empty()) {
    if (auto usable = check_ca_file(options.extra_ca_file); !usable) return fail(usable.error());
    ca_dir = system_ca_dir();
  }
  auto client = std::make_shared<CurlClient>(options, std::move(ca_dir));
  if (!client->ready()) return fail("could not start the HTTP client's network thread");
  return std::shared_ptr<HttpClient>(client);
}

}  // namespace zelvano
