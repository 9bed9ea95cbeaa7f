#pragma once
// The session token: a lock-guarded field for the running process, mirrored in the user's credential store.
#include "core/locked.hpp"
#include "core/result.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvano {

using Token = std::optional<std::string>;

inline constexpr const char* kTokenAccount = "session-token";

// One credential-store entry, opened afresh for each use so no handle outlives an operation.
class TokenEntry {
 public:
  virtual ~TokenEntry() = default;
  virtual Result<std::string> read() = 0;  // a failure when there is no secret or it cannot be read
  virtual Result<void> write(std::string_view secret) = 0;
  virtual Result<void> remove() = 0;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // A failure when the store is unavailable.
  virtual Result<std::unique_ptr<TokenEntry>> open(const std::string& service, const std::string& account) = 0;
};

// Keeps the secret in memory only, with switches that make each operation fail, for tests and
// for runs that must not touch the user's keyring.
class MemoryTokenStore final : public TokenStore {
 public:
  Result<std::unique_ptr<TokenEntry>> open(const std::string& service, const std::string& account) override;

  std::atomic<bool> fail_open{false}, fail_read{false}, fail_write{false}, fail_remove{false};
  std::optional<std::string> stored(const std::string& service, const std::string& account) const;
  void plant(const std::string& service, const std::string& account, std::optional<std::string> secret);

 private:
  friend class MemoryTokenEntry;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
};

// The token field plus the way to keep the store in line with it.
class SessionToken {
 public:
  SessionToken(std::shared_ptr<TokenStore> store, std::string service)
      : store_(std::move(store)), service_(std::move(service)) {}

  // Setup: whatever the store holds, or none; never reports anything.
  void load();
  Token snapshot() const { return field_.get(); }
  // Replaces the field first, then brings the store in line; store failures are ignored.
  void update(Token next);

 private:
  std::shared_ptr<TokenStore> store_;
  std::string service_;
  Locked<Token> field_;
};

}  // namespace zelvano
