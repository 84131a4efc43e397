#pragma once

#include <string>

#include "gateway/api/group_api.hpp"

namespace eqo::gateway::api {

// The Model Context Protocol endpoint: JSON-RPC 2.0 over plain HTTP POST,
// one request per HTTP request. Tool calls are replayed through the group
// API's own routes, in-process, with the caller's Authorization header.
class McpEndpoint {
 public:
  explicit McpEndpoint(GroupApi& api) : api_(api) {}

  // Answers one request to /mcp (after the API's own checks passed).
  HttpResponse handle(const ContextPtr& context, const ApiRequest& request);

 private:
  struct ToolResult {
    std::string text;
    bool isError = false;
    bool badParams = false;  // refused as the JSON-RPC invalid-params error
  };
  ToolResult callTool(const ContextPtr& context, const ApiRequest& outer, const std::string& name,
                      const Json& arguments);
  ToolResult downloadMedia(const ContextPtr& context, const ApiRequest& outer,
                           const std::string& path);

  GroupApi& api_;
};

// The tools, in the order tools/list gives them.
Json mcpTools();

}  // namespace eqo::gateway::api
