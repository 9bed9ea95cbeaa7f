#pragma once
#include <utility>

namespace zelvano {

// An owning COM pointer: AddRef on copy, Release on drop. Com(p) takes a reference of its own;
// Com(p, false) adopts the one a new object was made with.
template <class T>
class Com {
 public:
  Com() = default;
  explicit Com(T* p, bool add_ref = true) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  Com(const Com& o) : Com(o.p_) {}
  Com& operator=(Com o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    *this = Com();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace zelvano
