#pragma once
// Owning handles for GLib values, for the GTK backend's own sources only.
#include <glib-object.h>

#include <string>
#include <utility>

namespace zov::runtime::gtk {

// Holds one reference of a GObject and drops it at the end.
template <class T>
class GObjPtr {
 public:
  GObjPtr() = default;
  explicit GObjPtr(T* owned) : p_(owned) {}
  GObjPtr(const GObjPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjPtr(GObjPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjPtr& operator=(GObjPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes a g_malloc'd string.
class GStr {
 public:
  explicit GStr(char* owned) : p_(owned) {}
  GStr(const GStr&) = delete;
  GStr& operator=(const GStr&) = delete;
  ~GStr() { g_free(p_); }
  std::string str() const { return p_ ? std::string(p_) : std::string(); }
  const char* get() const { return p_; }

 private:
  char* p_;
};

}  // namespace zov::runtime::gtk
