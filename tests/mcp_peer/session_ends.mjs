// Opens COUNT sessions with the protocol library's own client, as an outside assistant does:
// connect (which opens the session's event stream), list the tools, wait WAIT_MS (default 0),
// end the session (DELETE), close; AT_ONCE of them at a time (default 1: one after another).
// Prints one JSON object: the sessions run and every error the client reported, counted by its
// text. TOKEN "-" sends none (for the library's own server).
// Usage: node session_ends.mjs URL TOKEN COUNT [AT_ONCE] [WAIT_MS]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, countText, atOnceText, waitText] = process.argv.slice(2);
const count = Number(countText);
const atOnce = Number(atOnceText ?? 1);
const waitMs = Number(waitText ?? 0);
const errors = {};

function note(error) {
  const text = String(error && error.message ? error.message : error);
  errors[text] = (errors[text] ?? 0) + 1;
}

async function session() {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: token === "-" ? {} : { "x-sidecar-token": token } },
  });
  const client = new Client({ name: "session-ends", version: "1.0.0" });
  client.onerror = note;
  await client.connect(transport);
  await client.listTools();
  if (waitMs > 0) await new Promise((resolve) => setTimeout(resolve, waitMs));
  await transport.terminateSession();
  await client.close();
}

let sessions = 0;
let started = 0;
async function worker() {
  while (started < count) {
    started += 1;
    try {
      await session();
      sessions += 1;
    } catch (e) {
      note(e);
    }
  }
}
await Promise.all(Array.from({ length: atOnce }, worker));
// Errors the client reports late (a stream it notices only after close()) arrive by now.
await new Promise((resolve) => setTimeout(resolve, 200));
console.log(JSON.stringify({ sessions, errors }));
