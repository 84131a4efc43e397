// A program that does nothing but start and exit: the floor eqo's start is
// measured against. Built once against libstdc++ only and once against
// libstdc++ and libcrypto; each references one function of what it links so
// that the library is really loaded.
#include <string>

#ifdef WITH_CRYPTO
#include <openssl/crypto.h>
#endif

int main(int argc, char** argv) {
  std::string name = argc > 0 ? argv[0] : "";
#ifdef WITH_CRYPTO
  return name.empty() ? int(OpenSSL_version_num() & 1) : 0;
#else
  return name.empty() ? 1 : 0;
#endif
}
