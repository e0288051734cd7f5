// The smallest stateful MCP server of the protocol's own library over streamable HTTP: one tool,
// agent_list, answering "[]". The benchmark's peer. Usage: node sdk_server.mjs PORT_FILE
import http from "node:http";
import { randomUUID } from "node:crypto";
import { writeFileSync } from "node:fs";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

const transports = new Map();

function makeServer() {
  const server = new McpServer({ name: "bench-peer", version: "1.0.0" });
  server.registerTool("agent_list", { description: "List agents" }, async () => ({
    content: [{ type: "text", text: "[]" }],
  }));
  return server;
}

const httpServer = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", async () => {
    const text = Buffer.concat(chunks).toString();
    const body = text ? JSON.parse(text) : undefined;
    const id = req.headers["mcp-session-id"];
    let transport = id ? transports.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => transports.set(sid, transport),
      });
      transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
});
httpServer.listen(0, "127.0.0.1", () => writeFileSync(process.argv[2], String(httpServer.address().port)));
