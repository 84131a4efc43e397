#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json_output.hpp"

namespace eqo::contacts {

// One WhatsApp chat through which a person is known.
struct WA {
  std::string handle;  // whatsapp:<label>
  std::string jid;
  bool group = false;

  bool operator==(const WA&) const = default;
};

// One person with every identifier the accounts know for them.
struct Contact {
  std::string name;
  std::vector<WA> whatsapp;
  std::vector<std::string> emails;   // lower case
  std::vector<std::string> teams;    // Microsoft Graph person ids
  std::vector<std::string> sources;  // "seed" or the handle that supplied them
};

// One observation handed to Cache::add.
struct Entry {
  std::string name;
  std::optional<WA> wa;
  std::string email;
  std::string teams;
  std::string source;
};

// A contact that a query resolved to, with how well it matched (1 to 3).
struct Match {
  Contact contact;
  int score = 0;
};

// The file's form: name, whatsapp, emails, teams (each left out when empty)
// and sources.
Json toJson(const Contact& contact);
// The contact's keys with `score` beside them.
Json toJson(const Match& match);
Result<Contact> contactFromJson(const Json& value);

// Every run of white space collapsed to one blank, trimmed.
std::string collapseSpace(std::string_view text);
// collapseSpace, then lower case: the form names are compared in.
std::string normName(std::string_view name);
// After one leading '+' is dropped and white space trimmed, empty or only
// digits, blanks and '-'.
bool isNumberish(std::string_view text);

}  // namespace eqo::contacts
