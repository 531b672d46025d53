#pragma once
// Owning handles for what GLib hands over with "transfer full": a GObject
// reference, a GBytes reference, g_free memory, a GError and a GUri. Each
// releases its object when it goes out of scope, so no early return leaks
// one.
#include <glib-object.h>

#include <memory>
#include <string>
#include <vector>

namespace vrel::platform::linux_backend {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Takes over a reference already held (a constructor's, or a getter's
// "transfer full" result).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// A new reference to `object`, owned.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Bytes that own `data` and free it with the last reference.
template <class Container>
GBytesPtr bytes_owning(Container data) {
  auto* held = new Container(std::move(data));
  return GBytesPtr(g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer p) { delete static_cast<Container*>(p); }, held));
}

// A g_free string as std::string ("" for none).
inline std::string take_string(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace vrel::platform::linux_backend
