/*
 * Sets up a whole contacts setting for tests that run the built program: configuration, logins,
 * fake command line tools, seed exports and the fake provider's answers. The constructor does all
 * of it, in a fixed order, because the provider's rules are matched on the tokens that the logins
 * return. Tests then call eqo(), which runs the program through the same home. The two small
 * builders in contacts_home shape single messages and people, so that the large JSON literals show
 * only what differs.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_tools.hpp"
#include "support/oauth_home.hpp"

namespace eqo::testing {

// Two Google logins, one Microsoft login, two WhatsApp handles and one
// GitHub handle, all answered by the fake provider and the fake tools, and
// seed exports in the home directory. Anna Smith is known everywhere.
class ContactsHome {
 public:
  // Leaves everything ready for the first eqo() call. The members are default constructed before
  // the body runs, so home and tools can both be used from its first statement.
  ContactsHome();

  RunResult eqo(const std::vector<std::string>& args) { return home.eqo(args); }
  std::string cachePath() const { return home.configDir() + "/contacts.json"; }
  // The fake provider's answers: People, Gmail and Graph rules.
  nlohmann::json rules() const;

  OAuthHome home;
  FakeToolWorld tools;
  // Filled by the logins in the constructor. rules() copies them into its answers, so calling it
  // before they are set would give rules tied to empty tokens.
  std::string workToken, homeToken, corpToken;
};

namespace contacts_home {

using nlohmann::json;

// The keys below each provider are the names used after the colon in a handle: work under google
// is google:work. The microsoft section is addressed with the shorter prefix, as ms:corp. A
// renamed key needs the same change in the constructor's logins and fixtures.
inline constexpr const char* kConfig = R"(google:
    work:
        client_id: gid
        client_secret: gsecret
    home:
        client_id: gid2
        client_secret: gsecret2
microsoft:
    corp:
        client_id: mid
        tenant: contoso.example
whatsapp:
    biz:
        account: biz
    ops:
        account: ops
github:
    me:
        login: octocat
)";

// Shared by the chat list, the messages and the seed export, so that all three speak of the same
// person.
inline constexpr const char* kAnnaJid = "4915550101@s.whatsapp.net";

// One message as the fake tool stores it. Messages with fromMe set have an empty sender; the
// others come from Anna whatever the chat is, so m2 in the group Family is also hers.
inline json message(const std::string& chat, const std::string& id, const std::string& chatName,
                    const std::string& when, const std::string& text, bool fromMe = false) {
  // A braced list made only of pairs that start with a string becomes a JSON object, not an array.
  return {{"ChatJID", chat},
          {"MsgID", id},
          {"ChatName", chatName},
          {"SenderJID", fromMe ? "" : kAnnaJid},
          {"SenderName", fromMe ? "" : "Anna"},
          {"Timestamp", when},
          {"FromMe", fromMe},
          {"Text", text},
          {"DisplayText", ""},
          {"MediaType", ""}};
}

inline json person(const std::string& name, const std::vector<std::string>& emails) {
  // Starting from an explicit array keeps an empty address list as [] instead of null.
  json addresses = json::array();
  for (const auto& e : emails) addresses.push_back({{"value", e}});
  json out = {{"emailAddresses", addresses}};
  // A nameless person has no "names" key at all, rather than an empty name. Carl, built with an
  // empty name and one address, is such a case.
  if (!name.empty()) out["names"] = json::array({{{"displayName", name}}});
  return out;
}

}  // namespace contacts_home

inline ContactsHome::ContactsHome() {
  using namespace contacts_home;
  // The program is started through home, while the settings of the fake tools are held by tools,
  // so they have to be carried over.
  for (const char* key : {"PATH", "FAKE_TOOL_LOG", "FAKE_WACLI_FIXTURE", "FAKE_GH_FIXTURE"}) {
    home.env()[key] = tools.env()[key];
  }
  // A fixed zone keeps local times independent of the machine; the fixtures give their times in
  // UTC.
  home.env()["TZ"] = "UTC";
  home.env()["EQO_NO_CATCHUP"] = "1";
  home.writeConfig(kConfig);
  // The handles come from the configuration written just above, and the tokens are needed by
  // rules() at the end, so the logins stand between the two.
  workToken = home.login("google:work");
  homeToken = home.login("google:home");
  corpToken = home.login("ms:corp");

  // The account biz has one direct chat, one group and three messages, the last sent by the user.
  // The account ops is logged in but carries an error for its chat list, so one WhatsApp account
  // works while the other fails.
  tools.wacliFixture(
      {{"accounts",
        {{"biz",
          {{"authenticated", true},
           {"chats",
            json::array({{{"jid", kAnnaJid}, {"kind", "dm"}, {"name", "Anna Smith"}},
                         {{"jid", "120363@g.us"}, {"kind", "group"}, {"name", "Family"}}})},
           {"messages", json::array({message(kAnnaJid, "m1", "Anna Smith", "2026-03-01T10:00:00Z",
                                             "quarterly report"),
                                     message("120363@g.us", "m2", "Family", "2026-03-03T08:00:00Z",
                                             "report draft attached"),
                                     message("120363@g.us", "m3", "Family", "2026-03-04T08:00:00Z",
                                             "thanks for the report", true)})}}},
         {"ops", {{"authenticated", true}, {"chats_error", "store locked"}}}}}});
  tools.ghFixture({{"tokens", {{"octocat", "gho_octo"}}},
                   {"hosts", {"octocat"}},
                   {"issues",
                    {{"octocat", json::array({{{"title", "Fix report export"},
                                               {"url", "https://github.com/o/r/issues/7"},
                                               {"updatedAt", "2026-02-20T09:00:00Z"},
                                               {"author", {{"login", "anna"}}},
                                               {"repository", {{"nameWithOwner", "o/r"}}}}})}}}});

  // Two seed layouts are covered: the biz export has a header row and columns for kind, name and
  // JID, the ops export has no header and holds name, phone number and JID. Bob Stone occurs only
  // in the second, so finding him shows that it was read.
  const std::string seeds = ".config/orvane/contacts-cache/";
  home.dir().write(seeds + "whatsapp-biz-chats.tsv",
                   std::string("KIND\tNAME\tJID\ndm\tAnna Smith\t") + kAnnaJid +
                       "\ngroup\tFamily\t120363@g.us\n");
  home.dir().write(seeds + "whatsapp-ops.tsv",
                   "Bob Stone\t+4955501990\t4955501990@s.whatsapp.net\n");
  // Comes last because rules() reads the tokens set above.
  home.fake().control({{"rules", rules()}});
}

inline nlohmann::json ContactsHome::rules() const {
  using namespace contacts_home;
  const std::string messages = "/gmail/v1/users/me/messages";
  // The rule for the second page stands before the one for the first, whose query does not mention
  // pageToken: a follow-up request that repeats personFields and pageSize carries everything both
  // rules list. The page token contains a space, so it must be URL-encoded when it is sent back.
  return json::array({
      // google:work: connections over two pages, other contacts, Gmail.
      {{"path", "/v1/people/me/connections"},
       {"token", workToken},
       {"query", {{"pageToken", "page 2"}}},
       {"json", {{"connections", json::array({person("", {"Carl@Example.org"})})}}}},
      {{"path", "/v1/people/me/connections"},
       {"token", workToken},
       {"query", {{"personFields", "names,emailAddresses"}, {"pageSize", "1000"}}},
       {"json",
        {{"connections", json::array({person("Anna Smith", {"Anna@Example.com"})})},
         {"nextPageToken", "page 2"}}}},
      {{"path", "/v1/otherContacts"},
       {"token", workToken},
       {"query", {{"readMask", "names,emailAddresses"}}},
       {"json",
        {{"otherContacts", json::array({person("Anna Smith", {"anna.smith@work.example"})})}}}},
      {{"path", messages},
       {"token", workToken},
       {"query",
        {{"maxResults", "10"}, {"q", "report from:(anna@example.com OR anna.smith@work.example)"}}},
       {"json", {{"messages", json::array({{{"id", "g1"}}, {{"id", "g2"}}})}}}},
      {{"path", messages + "/g1"},
       {"token", workToken},
       {"query", {{"format", "metadata"}}},
       {"delay_ms", 200},
       {"json",
        {{"id", "g1"},
         {"snippet", "Here is the   report"},
         {"internalDate", "1772539200000"},
         {"payload",
          {{"headers", json::array({{{"name", "From"}, {"value", "Anna Smith <anna@example.com>"}},
                                    {{"name", "Subject"}, {"value", "Q1 report"}}})}}}}}},
      {{"path", messages + "/g2"}, {"token", workToken}, {"status", 500}},
      // google:home: a broken list, a list that pages forever, a slow failing Gmail.
      {{"path", "/v1/people/me/connections"},
       {"token", homeToken},
       {"status", 500},
       {"json", {{"error", "backend"}}}},
      {{"path", "/v1/otherContacts"},
       {"token", homeToken},
       {"json",
        {{"otherContacts", json::array({person("Dora", {"dora@example.net"})})},
         {"nextPageToken", "again"}}}},
      {{"path", messages},
       {"token", homeToken},
       {"delay_ms", 300},
       {"status", 503},
       {"body", "Service Unavailable"},
       {"content_type", "text/plain"}},
      // ms:corp: people and Teams messages.
      {{"path", "/v1.0/me/people"},
       {"token", corpToken},
       {"query", {{"$top", "1000"}}},
       {"json",
        {{"value", json::array({{{"id", "ms-anna"},
                                 {"displayName", "Anna Smith"},
                                 {"scoredEmailAddresses",
                                  json::array({{{"address", "anna.smith@work.example"}}})}},
                                {{"id", "ms-erik"}, {"displayName", "Erik  Lund"}}})}}}},
      {{"path", "/v1.0/search/query"},
       {"token", corpToken},
       {"method", "POST"},
       {"json",
        {{"value",
          json::array(
              {{{"hitsContainers",
                 json::array(
                     {{{"hits",
                        json::array({{{"summary", "<b>report</b> is ready"},
                                      {"resource",
                                       {{"createdDateTime", "2026-03-02T12:00:00Z"},
                                        {"from", {{"emailAddress", {{"name", "Anna Smith"}}}}},
                                        {"webLink", "https://teams.example/1"}}}}})}}})}}})}}}},
  });
}

}  // namespace eqo::testing
