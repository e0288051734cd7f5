// The same calls, through the protocol library's own client transport, to any MCP server: the
// sidecar's /mcp and the library's own server (sdk_server.mjs) answer them alike. Usage:
// node side_by_side.mjs URL TOKEN VERSION. Opens a session asking for revision VERSION, with a
// client name that ends inside an emoji (a lone surrogate, as a JavaScript string cut short
// holds one), calls agent_list with a folder cut the same way, sends one batch (two pings, an
// agent_list call and a notification), ends the session and prints one JSON line: what each
// step answered, {"refused": ...} for a step refused.
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, version] = process.argv.slice(2);
const cut = (text) => text.slice(0, -1);  // "...\u{1F600}" without its last code unit

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { "x-sidecar-token": token } },
});
const waiting = new Map();
transport.onmessage = (message) => {
  const done = waiting.get(message.id);
  if (done) {
    waiting.delete(message.id);
    done(message);
  }
};
transport.onerror = () => {};

// Sends `message` (one or a batch) and resolves with the answers to its requests, by id order.
async function exchange(message) {
  const requests = (Array.isArray(message) ? message : [message]).filter((m) => "id" in m);
  const answers = requests.map((m) => new Promise((resolve) => waiting.set(m.id, resolve)));
  try {
    await transport.send(message);
  } catch (e) {
    for (const m of requests) waiting.delete(m.id);
    return { refused: String(e.message) };
  }
  return Promise.all(answers);
}

const report = {};
await transport.start();
const opened = await exchange({
  jsonrpc: "2.0", id: 1, method: "initialize",
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: cut("side by side \u{1F600}"), version: "1" } },
});
if (opened.refused) {
  console.log(JSON.stringify({ initialize: opened }));
  process.exit(0);
}
report.version = opened[0].result.protocolVersion;
transport.setProtocolVersion(report.version);
await transport.send({ jsonrpc: "2.0", method: "notifications/initialized" });
report.call = await exchange({
  jsonrpc: "2.0", id: 2, method: "tools/call",
  params: { name: "agent_list", arguments: { agentsDir: cut("/nowhere/\u{1F600}") } },
});
report.batch = await exchange([
  { jsonrpc: "2.0", id: 3, method: "ping" },
  { jsonrpc: "2.0", id: 4, method: "tools/call", params: { name: "agent_list", arguments: { agentsDir: "/nowhere" } } },
  { jsonrpc: "2.0", method: "notifications/roots/list_changed" },
  { jsonrpc: "2.0", id: 5, method: "ping" },
]);
await transport.terminateSession().catch(() => {});
await transport.close();
console.log(JSON.stringify(report));
