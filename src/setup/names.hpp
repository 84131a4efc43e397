#pragma once

#include <string>
#include <string_view>

#include "setup/machine.hpp"

namespace eqo::setup {

// The label a setup derives from an account address: "fi_contoso" for
// First.Last@Contoso.example; an address without a usable "@" is mapped
// whole ("admin-1" for Admin_1).
std::string labelFromAccount(std::string_view account);

// The consent screen's application name: "eqo_first_last_example".
std::string appNameFromAccount(std::string_view account);

// A fresh Google Cloud project ID: "eqo-<user>-<five hex digits>".
Result<std::string> generateProjectID(const Machine& machine);

// A fresh Entra application name: "eqo-<user>-<host>-<label>-<eight hex>".
Result<std::string> generateAppDisplayName(const Machine& machine, std::string_view label);

}  // namespace eqo::setup
