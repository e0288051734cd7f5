-- agent.list (no folders) over /rpc, the same catalog read as the MCP tool.
wrk.method = "POST"
wrk.path = "/rpc"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"agent.list","params":{}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["x-sidecar-token"] = os.getenv("CORVANE_BENCH_TOKEN")
