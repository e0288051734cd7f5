// A stateful MCP server of the protocol's own library over streamable HTTP at /mcp that wants
// "Authorization: Bearer t" on every request (else 401) and logs every request it gets as one
// JSON line {"httpMethod", "method", "headers"} (method: the JSON-RPC method, or null).
// Usage: node auth_server.mjs PORT_FILE LOG_FILE [MODE ...]
// Without a mode it offers the tools delete_repo and echo, like tests/fakes/fake_mcp_stdio.py;
// modes: pages (search and fetch, one per page), empty (no tools), err, img, mixed (the tool
// results of the stdio fake), slow (a tool call answers after 30 s), open (no token needed).
// A session also takes the modes named in its first request's query (/mcp?modes=pages,slow),
// so that one peer serves the cases of a whole test.
import { appendFileSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { serveSessions } from "./sessions.mjs";

const [portFile, logFile, ...modeList] = process.argv.slice(2);

function sessionModes(req) {
  const named = new URL(req.url, "http://peer").searchParams.get("modes");
  return new Set([...modeList, ...(named ? named.split(",") : [])]);
}
const schema = { type: "object" };
const TEXT_TOOLS = [
  { name: "delete_repo", description: "Delete a repository", inputSchema: schema },
  { name: "echo", description: "Echo the arguments", inputSchema: schema },
];
const PAGED_TOOLS = [
  { name: "search", description: "Search", inputSchema: schema },
  { name: "fetch", description: "Fetch", inputSchema: schema },
];
const IMAGE = { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" };

function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(",")}]`;
  if (value && typeof value === "object") {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${sortedJson(value[k])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

function makeServer(req) {
  const modes = sessionModes(req);
  const server = new Server({ name: "auth-peer", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    if (modes.has("empty")) return { tools: [] };
    if (!modes.has("pages")) return { tools: TEXT_TOOLS };
    const second = request.params?.cursor === "2";
    return second ? { tools: [PAGED_TOOLS[1]] } : { tools: [PAGED_TOOLS[0]], nextCursor: "2" };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    if (modes.has("slow")) await new Promise((resolve) => setTimeout(resolve, 30000));
    if (modes.has("err")) return { content: [{ type: "text", text: "tool failed" }], isError: true };
    if (modes.has("img")) return { content: [IMAGE], isError: true };
    if (modes.has("mixed")) return { content: [{ type: "text", text: "a" }, IMAGE, { type: "text", text: "b" }] };
    const known = [...TEXT_TOOLS, ...PAGED_TOOLS].some((t) => t.name === request.params.name);
    if (!known) throw new Error(`Unknown tool: ${request.params.name}`);
    const args = request.params.arguments ?? {};
    const text = request.params.name === "delete_repo" ? `deleted ${args.repo}` : sortedJson(args);
    return { content: [{ type: "text", text }] };
  });
  return server;
}

serveSessions(makeServer, portFile, (req, res, body) => {
  appendFileSync(logFile, JSON.stringify({ httpMethod: req.method, method: body?.method ?? null,
                                          headers: req.headers }) + "\n");
  if (sessionModes(req).has("open") || req.headers.authorization === "Bearer t") return false;
  res.writeHead(401, { "Content-Type": "text/plain" }).end("missing or wrong bearer token");
  return true;
});
