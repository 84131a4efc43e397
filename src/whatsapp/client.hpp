#pragma once

#include <string>

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::whatsapp {

struct ChatsQuery {
  std::string query;
  int limit = 50;
};

struct ReadQuery {
  std::string chat;
  int limit = 30;
  std::string afterId;  // when set: only later messages, oldest first
};

struct SearchQuery {
  std::string query;
  std::string chat;
  int limit = 30;
};

struct SendRequest {
  std::string chat;
  std::string text;      // the message, or the caption of a file
  std::string file;      // a local file to attach
  std::string url;       // a file the gateway fetches and attaches
  std::string filename;  // the file's display name
  bool voice = false;    // the file is a voice note
  bool wait = false;     // follow a gateway job to its end
};

struct AttachmentRequest {
  std::string chat;
  std::string messageId;
  std::string output;  // directory or file; empty: the current directory
};

// The everyday WhatsApp operations. Each writes its JSON result to the
// output stream it was built with; errors carry the whole message a person
// reads. Operations a mode cannot serve fail with the reason.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<> chats(const ContextPtr& context, const ChatsQuery& query) = 0;
  virtual Result<> groups(const ContextPtr& context) = 0;
  virtual Result<> read(const ContextPtr& context, const ReadQuery& query) = 0;
  virtual Result<> search(const ContextPtr& context, const SearchQuery& query) = 0;
  virtual Result<> send(const ContextPtr& context, const SendRequest& request) = 0;
  virtual Result<> attachment(const ContextPtr& context, const AttachmentRequest& request) = 0;
  virtual Result<> status(const ContextPtr& context) = 0;
  virtual Result<> job(const ContextPtr& context, const std::string& jobId) = 0;
};

// The checks every mode makes before a send: something to send, and not a
// file and a URL at once.
Result<> checkSendInput(const SendRequest& request);

}  // namespace eqo::whatsapp
