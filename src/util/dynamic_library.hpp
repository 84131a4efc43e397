#pragma once

#include <string>
#include <utility>

#include "util/error.hpp"

namespace eqo {

// A shared library opened on first use instead of at program start, so that
// commands which never need it do not pay for mapping it and its
// dependencies. Opened with RTLD_NOW | RTLD_LOCAL by its exact SONAME and
// never closed: libraries such as GLib cannot be unloaded safely, and the
// process ends soon anyway.
//
// The usual shape is a table of function pointers declared from the
// library's own header (so the compiler checks every signature) and filled
// by one loader:
//
//   #define CURL_FUNCTIONS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct CurlApi { CURL_FUNCTIONS(EQO_DECLARE_FUNCTION) };
//   ... library.bind(api.curl_easy_init, "curl_easy_init") for each ...
class DynamicLibrary {
 public:
  // `package` is named in the error text: the fix is to install it.
  static Result<DynamicLibrary> open(const std::string& soname, const std::string& package);

  // Resolves `name` in the library or the libraries it depends on.
  template <typename Function>
  Result<> bind(Function*& slot, const char* name) const {
    auto address = EQO_TRY(symbol(name));
    slot = reinterpret_cast<Function*>(address);
    return {};
  }

  const std::string& soname() const { return soname_; }

 private:
  DynamicLibrary(void* handle, std::string soname, std::string package)
      : handle_(handle), soname_(std::move(soname)), package_(std::move(package)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
  std::string package_;
};

}  // namespace eqo

// Declares a table member named and typed after the library function.
#define EQO_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
