#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contacts/accounts.hpp"
#include "contacts/contact.hpp"
#include "find/hit.hpp"
#include "provider/endpoints.hpp"

namespace eqo::find {

// What one account is asked.
struct Search {
  std::string query;                        // may be empty when a person is given
  std::optional<contacts::Contact> person;  // only results from this person
  int limit = 10;                           // results per account
};

// What one account answered: its hits and its status text ("ok (3)",
// "error: …", "skipped (…)").
struct SourceResult {
  std::vector<Hit> hits;
  std::string status;
};

std::string okStatus(std::size_t count);
std::string errorStatus(const Error& error);

// One search per kind of source, each as the account `handle`.
SourceResult searchWhatsApp(const ContextPtr& context, contacts::Accounts& accounts,
                            const std::string& handle, const Search& search);
SourceResult searchGmail(const ContextPtr& context, contacts::Accounts& accounts,
                         const provider::Endpoints& endpoints, const std::string& handle,
                         const Search& search);
SourceResult searchTeams(const ContextPtr& context, contacts::Accounts& accounts,
                         const provider::Endpoints& endpoints, const std::string& handle,
                         const Search& search);
SourceResult searchGitHub(const ContextPtr& context, contacts::Accounts& accounts,
                          const std::string& handle, const Search& search);

}  // namespace eqo::find
