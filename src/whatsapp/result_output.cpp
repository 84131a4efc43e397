/*
 * Decides how an answer is printed by parsing it as JSON, without exceptions, before anything is
 * written.
 */
#include "whatsapp/result_output.hpp"

#include "util/json_output.hpp"

namespace eqo::whatsapp {

void writeResult(std::ostream& out, std::string_view bytes) {
  Json value = Json::parse(bytes, nullptr, false);
  if (value.is_discarded()) {
    out << bytes;
  } else {
    writeJSON(out, value);
  }
  out.flush();
}

}  // namespace eqo::whatsapp
