#include "core/token_store.hpp"

namespace zelvano {

class MemoryTokenEntry final : public TokenEntry {
 public:
  MemoryTokenEntry(MemoryTokenStore& store, std::pair<std::string, std::string> key)
      : store_(store), key_(std::move(key)) {}
  Result<std::string> read() override {
    if (store_.fail_read) return fail("reading is switched off");
    std::lock_guard<std::mutex> lock(store_.mutex_);
    auto it = store_.secrets_.find(key_);
    if (it == store_.secrets_.end()) return fail("no secret is stored");
    return it->second;
  }
  Result<void> write(std::string_view secret) override {
    if (store_.fail_write) return fail("writing is switched off");
    std::lock_guard<std::mutex> lock(store_.mutex_);
    store_.secrets_[key_] = std::string(secret);
    return {};
  }
  Result<void> remove() override {
    if (store_.fail_remove) return fail("removing is switched off");
    std::lock_guard<std::mutex> lock(store_.mutex_);
    if (store_.secrets_.erase(key_) == 0) return fail("no secret is stored");
    return {};
  }

 private:
  MemoryTokenStore& store_;
  std::pair<std::string, std::string> key_;
};

Result<std::unique_ptr<TokenEntry>> MemoryTokenStore::open(const std::string& service, const std::string& account) {
  if (fail_open) return fail("opening is switched off");
  return std::unique_ptr<TokenEntry>(std::make_unique<MemoryTokenEntry>(*this, std::make_pair(service, account)));
}

std::optional<std::string> MemoryTokenStore::stored(const std::string& service, const std::string& account) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = secrets_.find({service, account});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void MemoryTokenStore::plant(const std::string& service, const std::string& account,
                             std::optional<std::string> secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (secret)
    secrets_[{service, account}] = *secret;
  else
    secrets_.erase({service, account});
}

void SessionToken::load() {
  Token loaded;
  if (store_) {
    if (auto entry = store_->open(service_, kTokenAccount)) {
      if (auto secret = (*entry)->read()) loaded = std::move(*secret);
    }
  }
  field_.set(std::move(loaded));
}

void SessionToken::update(Token next) {
  field_.set(next);
  if (!store_) return;
  auto entry = store_->open(service_, kTokenAccount);
  if (!entry) return;
  if (next)
    (void)(*entry)->write(*next);
  else
    (void)(*entry)->remove();
}

}  // namespace zelvano
