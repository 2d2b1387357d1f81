#pragma once

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

// One owned reference to a GObject, dropped when the holder goes. Move-only. How the reference
// was come by is said where the holder is made: `adopt` takes over one that the caller already
// owns (what a `_new` function or a "transfer full" answer hands over), `add_ref` adds one of
// its own to an object that someone else keeps alive ("transfer none"), and `sink` takes the
// floating reference of a new widget. A holder belongs to the thread its object belongs to.
template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;
  ~GObjectRef() { reset(); }

  [[nodiscard]] static GObjectRef adopt(T* object) { return GObjectRef(object); }
  [[nodiscard]] static GObjectRef add_ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectRef(object);
  }
  [[nodiscard]] static GObjectRef sink(T* object) {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectRef(object);
  }

  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Drops the reference now.
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  // Hands the reference over to the caller, who must drop it (or mean to keep it for good).
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectRef(T* object) : object_(object) {}

  T* object_ = nullptr;
};

}  // namespace shell::gtk
