// An immutable value shared between copies: copying copies a pointer, never the value, and
// changing one copy (edit) first gives it a value of its own when another copy still shares it.
// Copies and edits of one holder are made under its owner's lock; a copy handed to another
// thread is only read there, so it may be read and dropped without any lock.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace qelt {

template <class T>
class SharedValue {
 public:
  SharedValue() : p_(std::make_shared<T>()) {}
  // Made from anything the value is made from (a json value, an item's alternative).
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, SharedValue> && std::is_constructible_v<T, U &&>)
  SharedValue(U&& value) : p_(std::make_shared<T>(std::forward<U>(value))) {}  // NOLINT: implicit by design

  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  operator const T&() const { return *p_; }  // NOLINT: reads as the value

  // The value to change in place; copied first when another holder shares it.
  T& edit() {
    if (p_.use_count() != 1)
      p_ = std::make_shared<T>(*p_);
    else
      std::atomic_thread_fence(std::memory_order_acquire);  // the last other holder's reads are done
    return *p_;
  }

  // Whether two holders share one value (no copy was made between them).
  bool shares_with(const SharedValue& other) const { return p_ == other.p_; }

  bool operator==(const SharedValue& other) const { return p_ == other.p_ || *p_ == *other.p_; }
  bool operator==(const T& other) const { return *p_ == other; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace qelt
