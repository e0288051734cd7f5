// The benchmark's peer client: the protocol library's own client connecting to URL, listing
// the tools and closing, COUNT times after a warm-up; prints milliseconds per round.
// Usage: node client_loop.mjs URL COUNT
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, countText] = process.argv.slice(2);
const count = Number(countText);

async function round() {
  const client = new Client({ name: "bench", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  await client.listTools();
  await transport.terminateSession();
  await client.close();
}

for (let i = 0; i < 20; i += 1) await round();
const begun = performance.now();
for (let i = 0; i < count; i += 1) await round();
console.log(((performance.now() - begun) / count).toFixed(2));
