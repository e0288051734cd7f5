// Serves servers of the protocol's library over streamable HTTP on 127.0.0.1, one server (made
// by makeServer(req) from the request that opens the session) per session, and writes the port
// to portFile once listening. `before(req,
// res, body)` sees every request first and answers it itself by returning true.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { writeFileSync } from "node:fs";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";

export function serveSessions(makeServer, portFile, before = () => false) {
  const transports = new Map();
  const httpServer = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const text = Buffer.concat(chunks).toString();
      let body;
      try {
        body = text ? JSON.parse(text) : undefined;
      } catch {
        body = undefined;
      }
      if (before(req, res, body)) return;
      const id = req.headers["mcp-session-id"];
      let transport = id ? transports.get(id) : undefined;
      if (!transport) {
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          onsessioninitialized: (sid) => transports.set(sid, transport),
        });
        transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
        await makeServer(req).connect(transport);
      }
      await transport.handleRequest(req, res, body);
    });
  });
  httpServer.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(httpServer.address().port)));
  return httpServer;
}
