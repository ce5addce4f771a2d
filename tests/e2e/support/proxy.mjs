// A loopback proxy in front of the real service that can hold, drop or refuse chosen requests,
// so that slow and failing uploads come from a real connection.
import { createServer, request as forwardRequest } from "node:http";

/**
 * startProxy(targetOrigin) -> {origin, requests, when(method, pathPattern), reset(), stop()}
 * `requests` lists "METHOD /path" of everything but preflights, in the order it arrived.
 * when(...).hold() keeps each matching request unread until release(); .drop(n) closes the
 * connection of the next n; .refuse(status, n) answers the next n with that status. reset()
 * lets everything through again.
 */
export async function startProxy(target) {
  const rules = [];
  const requests = [];

  function forward(incoming, outgoing) {
    const upstream = forwardRequest(target + incoming.url, { method: incoming.method, headers: incoming.headers },
      (reply) => {
        outgoing.writeHead(reply.statusCode, reply.headers);
        reply.pipe(outgoing);
      });
    upstream.on("error", () => outgoing.destroy());
    incoming.pipe(upstream);
  }

  const server = createServer((incoming, outgoing) => {
    if (incoming.method === "OPTIONS") return forward(incoming, outgoing);
    requests.push(`${incoming.method} ${incoming.url}`);
    const rule = rules.find((r) => r.method === incoming.method && r.path.test(incoming.url) && r.times !== 0);
    if (!rule) return forward(incoming, outgoing);
    rule.times -= 1;
    rule.act(incoming, outgoing);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

  function when(method, path) {
    const add = (times, act) => rules.push({ method, path, times, act });
    return {
      hold() {
        const held = [];
        let arrived;
        const first = new Promise((resolve) => (arrived = resolve));
        add(Infinity, (incoming, outgoing) => {
          held.push(() => forward(incoming, outgoing));
          arrived();
        });
        return {
          arrived: first,
          release() {
            rules.splice(rules.findIndex((r) => r.path === path && r.method === method), 1);
            for (const go of held.splice(0)) go();
          },
        };
      },
      drop(times = 1) {
        add(times, (incoming) => incoming.socket.destroy());
      },
      refuse(status, times = 1) {
        add(times, (incoming, outgoing) => {
          incoming.resume();
          outgoing.writeHead(status, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
          outgoing.end(JSON.stringify({ error: "The service is restarting." }));
        });
      },
    };
  }

  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    when,
    reset: () => rules.splice(0),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
