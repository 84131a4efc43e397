#pragma once

#include <string>
#include <vector>

#include "transfer/bundle.hpp"

namespace eqo::transfer {

// Which parts of a bundle travel.
struct Selection {
  std::vector<std::string> only;     // handles; empty keeps every login
  std::vector<std::string> exclude;  // handles left behind
  bool noGitHub = false;
  bool noContacts = false;
};

// Narrows the bundle in place and returns the kept handles, sorted. Client
// settings travel only with a kept login of their label; an only list also
// leaves GitHub bindings and contacts behind. "--only <h>: no such login
// here" when an only entry names no record.
Result<std::vector<std::string>> filter(Bundle& bundle, const Selection& selection);

// "logins [a, b]" + "GitHub bindings" + "contacts", for what a bundle holds.
std::string describe(const Bundle& bundle, const std::vector<std::string>& kept);

}  // namespace eqo::transfer
