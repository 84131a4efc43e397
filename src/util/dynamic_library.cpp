/*
 * Opens a shared library and looks up its symbols, turning loader failures into errors that name
 * the package to install. Each call first clears dlerror, so that the text read after a failure
 * belongs to that call.
 */
#include "util/dynamic_library.hpp"

#include <dlfcn.h>

namespace eqo {
namespace {

std::string lastDlError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::string& soname, const std::string& package) {
  ::dlerror();
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return failf("cannot load {} (install the package {}): {}", soname, package, lastDlError());
  }
  return DynamicLibrary(handle, soname, package);
}

Result<void*> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // A null address counts as missing, so bind never stores a null pointer.
  if (address == nullptr) {
    return failf("cannot load {} (install the package {}): symbol {} missing: {}", soname_,
                 package_, name, lastDlError());
  }
  return address;
}

}  // namespace eqo
