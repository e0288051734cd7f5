-- One keep-alive JSON-RPC schema.create per request.
wrk.method = "POST"
wrk.path = "/rpc"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"schema.create",' ..
           '"params":{"kind":"form","name":"Login","data":{"fields":["user","password"]}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["x-sidecar-token"] = os.getenv("CORVANE_BENCH_TOKEN")
