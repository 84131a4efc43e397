#include "whatsapp/client.hpp"

#include "util/trim.hpp"

namespace eqo::whatsapp {

Result<> checkSendInput(const SendRequest& request) {
  if (trimSpace(request.text).empty() && request.file.empty() && request.url.empty()) {
    return failf("eqo whatsapp send: nothing to send: give --text, --file or --url");
  }
  if (!request.file.empty() && !request.url.empty()) {
    return failf("eqo whatsapp send: give --file or --url, not both");
  }
  return {};
}

}  // namespace eqo::whatsapp
