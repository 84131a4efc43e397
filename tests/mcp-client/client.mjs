// Connects the official MCP SDK client to eqo serve's /mcp, lists the tools
// and calls one. Usage: node client.mjs <url> [token] [tool] [json arguments]
// Prints one JSON line: {"tools": [...names], "result": <call result>}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token = "", tool = "list_groups", args = "{}"] = process.argv.slice(2);
const headers = token ? { Authorization: `Bearer ${token}` } : {};
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name: "eqo-test", version: "1.0.0" });
try {
  await client.connect(transport);
  const listed = await client.listTools();
  const result = await client.callTool({ name: tool, arguments: JSON.parse(args) });
  await client.ping();
  console.log(JSON.stringify({ tools: listed.tools.map((t) => t.name), result }));
  await client.close();
} catch (error) {
  console.error(`mcp client: ${error?.message ?? error}`);
  process.exit(1);
}
