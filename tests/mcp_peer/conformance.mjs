// Drives the sidecar's /mcp with the protocol's own client library, as an outside assistant
// would. Usage: node conformance.mjs URL TOKEN FIXTURE_DIR
// The caller has registered run-1 step 3 and run-1 step 4 as delegated steps (no runs folder)
// and laid out FIXTURE_DIR/agents/coder.agent.yaml and FIXTURE_DIR/workflows/review.workflow.yaml.
// Prints one line per failed check and, last, "N passed, M failed".

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, fixtures] = process.argv.slice(2);
let passed = 0;
let failed = 0;

function check(name, condition, detail) {
  if (condition) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL ${name}: ${detail === undefined ? "" : JSON.stringify(detail)}`);
  }
}

async function step(name, body) {
  try {
    await body();
  } catch (e) {
    check(name, false, String(e && e.stack ? e.stack : e));
  }
}

async function rejects(name, promise, code, start) {
  try {
    const r = await promise;
    check(name, false, { unexpected: r });
  } catch (e) {
    check(name, e.code === code && String(e.message).includes(start), { code: e.code, message: e.message });
  }
}

const text = (result) => result.content[0].text;

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { "x-sidecar-token": token } },
});
const client = new Client({ name: "conformance", version: "1.0.0" });

await step("connect", async () => {
  await client.connect(transport);
  check("session id", /^[0-9a-f]{32}$/.test(transport.sessionId ?? ""), transport.sessionId);
  const caps = client.getServerCapabilities();
  check("capabilities", JSON.stringify(caps) === JSON.stringify({ prompts: {}, resources: {}, tools: {} }), caps);
  check("server info", JSON.stringify(client.getServerVersion()) ===
        JSON.stringify({ name: "corvane-sidecar", version: "0.1.0" }), client.getServerVersion());
  const instructions = client.getInstructions() ?? "";
  check("instructions", instructions.startsWith("CorvaneOrvik MCP server \u2014 ") &&
        Buffer.byteLength(instructions) === 128, instructions);
});

await step("ping", async () => {
  check("ping", JSON.stringify(await client.ping()) === "{}");
});

await step("tools", async () => {
  const { tools, nextCursor } = await client.listTools();
  check("tool names", tools.map((t) => t.name).join(",") ===
        "agent_get,agent_list,workflow_get,workflow_run_get,workflow_step_claim,workflow_step_complete,workflow_step_fail",
        tools.map((t) => t.name));
  check("no cursor", nextCursor === undefined, nextCursor);
  const claim = tools.find((t) => t.name === "workflow_step_claim");
  check("claim schema", JSON.stringify(claim.inputSchema.required) === '["runId","stepIndex"]', claim.inputSchema);

  const folders = { agentsDir: `${fixtures}/agents` };
  check("agent_list empty", text(await client.callTool({ name: "agent_list", arguments: {} })) === "[]");
  const listed = JSON.parse(text(await client.callTool({ name: "agent_list", arguments: folders })));
  check("agent_list", listed.length === 1 && listed[0].id === "coder", listed);
  const agent = JSON.parse(text(await client.callTool({ name: "agent_get", arguments: { id: "coder", ...folders } })));
  check("agent_get", agent.name === "Coder", agent);
  const workflow = JSON.parse(text(await client.callTool({
    name: "workflow_get", arguments: { id: "review", workflowsDir: `${fixtures}/workflows` } })));
  check("workflow_get", workflow.name === "Review", workflow);
  check("workflow_run_get", text(await client.callTool({ name: "workflow_run_get", arguments: { id: "none" } })) === "null");
  await rejects("agent_get without id", client.callTool({ name: "agent_get", arguments: {} }), -32602,
                "failed to deserialize parameters: missing field `id`");
  await rejects("unknown tool", client.callTool({ name: "nope", arguments: {} }), -32602, "tool not found");

  const claimed = JSON.parse(text(await client.callTool({
    name: "workflow_step_claim", arguments: { runId: "run-1", stepIndex: 3, claimedBy: "conformance" } })));
  check("workflow_step_claim", claimed.status === "claimed" && claimed.claimedBy === "conformance", claimed);
  const completed = JSON.parse(text(await client.callTool({
    name: "workflow_step_complete", arguments: { runId: "run-1", stepIndex: 3, output: "done" } })));
  check("workflow_step_complete", completed.status === "completed" &&
        completed.contextUri === "orvik://runs/run-1/steps/3/context", completed);
  check("workflow_step_fail", text(await client.callTool({
    name: "workflow_step_fail", arguments: { runId: "run-1", stepIndex: 4, error: "no" } })) ===
        '{"failed":true,"runId":"run-1"}');
  await rejects("finished step", client.callTool({
    name: "workflow_step_complete", arguments: { runId: "run-1", stepIndex: 3, output: "again" } }), -32603,
                "Invalid params: mcp task not found: run-1:3");
});

await step("prompts", async () => {
  const { prompts } = await client.listPrompts();
  check("prompt list", prompts.length === 1 && prompts[0].name === "execute-delegated-step" &&
        prompts[0].arguments.length === 2, prompts);
  await rejects("prompt of a finished step", client.getPrompt({
    name: "execute-delegated-step", arguments: { runId: "run-1", stepIndex: "3" } }), -32602,
                "no delegated task for run-1:3");
  await rejects("unknown prompt", client.getPrompt({ name: "other", arguments: {} }), -32602, "unknown prompt: other");
});

await step("resources", async () => {
  const { resources } = await client.listResources();
  check("resources listed", Array.isArray(resources) && resources.length === 0, resources);
  const { resourceTemplates } = await client.listResourceTemplates();
  check("templates", resourceTemplates.map((t) => t.uriTemplate).join(" ") ===
        "orvik://agents/{id} orvik://workflows/{id} orvik://runs/{runId}/steps/{index}/context", resourceTemplates);
  await rejects("read a finished step", client.readResource({ uri: "orvik://runs/run-1/steps/4/context" }), -32602,
                "no task for run-1:4");
  await rejects("unknown uri", client.readResource({ uri: "orvik://elsewhere" }), -32602, "unknown resource URI");
});

await step("terminate", async () => {
  await transport.terminateSession();
  check("session ended", transport.sessionId === undefined, transport.sessionId);
  const again = await fetch(url, {
    method: "POST",
    headers: { "x-sidecar-token": token, "content-type": "application/json",
               accept: "application/json, text/event-stream", "mcp-session-id": "0".repeat(32) },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
  });
  check("unknown session", again.status === 404, again.status);
});

await client.close().catch(() => {});
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
