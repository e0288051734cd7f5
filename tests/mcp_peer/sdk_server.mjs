// The smallest stateful MCP server of the protocol's own library over streamable HTTP: one tool,
// agent_list, answering "[]". The benchmark's peer, and the twin that tests/e2e/test_mcp_side_by_side.py
// sets beside the sidecar. Usage: node sdk_server.mjs PORT_FILE
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { serveSessions } from "./sessions.mjs";

function makeServer() {
  const server = new McpServer({ name: "bench-peer", version: "1.0.0" });
  server.registerTool("agent_list", { description: "List agents" }, async () => ({
    content: [{ type: "text", text: "[]" }],
  }));
  return server;
}

serveSessions(makeServer, process.argv[2]);
