/*
 * Turns the short scope names a caller gives into full scope strings. There is one alias table per
 * provider, built on first use and shared from then on. Both public expand functions go through
 * one helper, which differs between them only in the table and in the name used for errors. A
 * table value may hold several words, so one alias can yield several scopes.
 */
#include "provider/scope_aliases.hpp"

#include <sstream>

#include "util/quote.hpp"

namespace eqo::provider {
namespace {

AliasTable buildGoogleTable() {
  AliasTable table;
  for (const char* alias : {"gmail.readonly",
                            "gmail.send",
                            "gmail.modify",
                            "calendar",
                            "calendar.readonly",
                            "drive",
                            "drive.readonly",
                            "drive.file",
                            "drive.metadata.readonly",
                            "contacts",
                            "contacts.readonly",
                            "contacts.other.readonly",
                            "keep",
                            "keep.readonly",
                            "tasks",
                            "tasks.readonly",
                            "spreadsheets",
                            "spreadsheets.readonly",
                            "presentations.readonly",
                            "documents.readonly",
                            "forms.body.readonly",
                            "forms.responses.readonly"}) {
    // The value is the prefix followed by the alias itself, so "drive.file" becomes
    // kGoogleScopePrefix + "drive.file".
    table.emplace_back(alias, std::string(kGoogleScopePrefix) + alias);
  }
  // These three stand outside the loop because their values take no prefix. They still need
  // entries: without "://" in them, they would otherwise be refused as unknown aliases.
  table.emplace_back("openid", "openid");
  table.emplace_back("email", "email");
  // This alias stands for three scopes. Expanding {"email", "profile"} therefore gives email,
  // openid, email, profile, with the repeated word kept.
  table.emplace_back("profile", "openid email profile");
  return table;
}

// As alias and value are equal, the table serves as the list of accepted short names: "Mail.Read"
// comes out unchanged, while "mail.read" is refused because the comparison is case-sensitive.
AliasTable buildMicrosoftTable() {
  AliasTable table;
  for (const char* alias : {"Mail.Read",
                            "Mail.ReadWrite",
                            "Mail.Send",
                            "MailboxSettings.ReadWrite",
                            "Calendars.Read",
                            "Calendars.ReadWrite",
                            "Contacts.Read",
                            "People.Read",
                            "User.ReadBasic.All",
                            "Chat.Read",
                            "Chat.ReadWrite",
                            "ChatMessage.Send",
                            "Team.ReadBasic.All",
                            "Channel.ReadBasic.All",
                            "ChannelMessage.Send",
                            "ChannelMessage.Read.All",
                            "OnlineMeetings.Read",
                            "OnlineMeetings.ReadWrite",
                            "OnlineMeetingRecording.Read.All",
                            "OnlineMeetingTranscript.Read.All",
                            "Files.Read",
                            "Files.Read.All",
                            "Files.ReadWrite",
                            "Files.ReadWrite.All",
                            "Sites.Read.All",
                            "Notes.Read",
                            "Notes.ReadWrite",
                            "Tasks.Read",
                            "Tasks.ReadWrite",
                            "User.Read",
                            "offline_access",
                            "openid",
                            "email",
                            "profile"}) {
    table.emplace_back(alias, alias);
  }
  return table;
}

// Returns a pointer into the table, or null when the alias is absent. The pointer is valid as long
// as the table is, which for the static tables below means until the program ends.
const std::string* lookup(const AliasTable& table, const std::string& alias) {
  for (const auto& [key, value] : table) {
    if (key == alias) return &value;
  }
  return nullptr;
}

Result<std::vector<std::string>> expand(const AliasTable& table, const char* provider,
                                        const std::vector<std::string>& scopes) {
  std::vector<std::string> out;
  for (const auto& scope : scopes) {
    // Tested before the table, so a full URI is not checked against the provider: a Google scope
    // URI also passes through expandMicrosoftScopes.
    if (scope.find("://") != std::string::npos) {
      out.push_back(scope);
      continue;
    }
    const std::string* value = lookup(table, scope);
    // The first unknown alias ends the expansion, and the scopes gathered so far are dropped with
    // it. An empty string ends up here too, since neither table has an empty alias.
    if (value == nullptr) return failf("{}: unknown scope alias {}", provider, quote(scope));
    for (auto& word : splitWords(*value)) out.push_back(std::move(word));
  }
  return out;
}

}  // namespace

const AliasTable& googleScopeAliases() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const AliasTable table = buildGoogleTable();
  return table;
}

const AliasTable& microsoftScopeAliases() {
  static const AliasTable table = buildMicrosoftTable();
  return table;
}

Result<std::vector<std::string>> expandGoogleScopes(const std::vector<std::string>& scopes) {
  return expand(googleScopeAliases(), "google", scopes);
}

Result<std::vector<std::string>> expandMicrosoftScopes(const std::vector<std::string>& scopes) {
  return expand(microsoftScopeAliases(), "ms", scopes);
}

// Stream extraction skips runs of white space, also at both ends, so " a  b " gives "a" and "b",
// and blank text gives no words.
std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace eqo::provider
