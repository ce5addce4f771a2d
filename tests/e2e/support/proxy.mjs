// A loopback proxy in front of the real service that can hold, drop or refuse chosen requests,
// so that slow and failing uploads come from a real connection.
import { createServer, request as forwardRequest } from "node:http";

/**
 * startProxy(targetOrigin) -> {origin, requests, when(method, pathPattern), reset(), stop()}
 * `requests` lists "METHOD /path" of everything but preflights, in the order it arrived.
 * when(...).hold() keeps each matching request unread until release(); .drop(n) closes the
 * connection of the next n; .refuse(status, n) answers the next n with that status; .cut(bytes)
 * passes the next one on and ends both its connections once that much of its body has gone
 * through; .stall(bytes) passes that much on and then reads no more, until release() or the
 * sender goes.
 * reset() lets everything through again. bodyBytes(pattern) adds up the request bodies passed on
 * to the service for paths that match.
 */
export async function startProxy(target) {
  const rules = [];
  const requests = [];
  const passed = [];

  // `limit`: the body bytes to pass on; past them the request is cut, or held (`stall`, which
  // release() lets go on).
  function forward(incoming, outgoing, { limit = Infinity, stall = null } = {}) {
    const upstream = forwardRequest(target + incoming.url, { method: incoming.method, headers: incoming.headers },
      (reply) => {
        outgoing.writeHead(reply.statusCode, reply.headers);
        reply.pipe(outgoing);
      });
    upstream.on("error", () => outgoing.destroy());
    const tally = { path: incoming.url, bytes: 0 };
    passed.push(tally);
    incoming.socket.on("close", () => upstream.destroy());
    incoming.on("data", (chunk) => {
      const room = (stall?.released ? Infinity : limit) - tally.bytes;
      const part = chunk.length > room ? chunk.subarray(0, room) : chunk;
      tally.bytes += part.length;
      if (!upstream.write(part)) {
        incoming.pause();
        upstream.once("drain", () => incoming.resume());
      }
      if (part.length < chunk.length || (tally.bytes === limit && !stall?.released)) {
        if (stall) {
          stall.held.push(() => {
            upstream.write(chunk.subarray(part.length));
            tally.bytes += chunk.length - part.length;
            incoming.resume();
          });
          return incoming.pause();
        }
        incoming.socket.destroy();
        upstream.destroy();
      }
    });
    incoming.on("end", () => upstream.end());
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
      cut(bytes, times = 1) {
        add(times, (incoming, outgoing) => forward(incoming, outgoing, { limit: bytes }));
      },
      stall(bytes, times = 1) {
        const stall = { released: false, held: [] };
        add(times, (incoming, outgoing) => forward(incoming, outgoing, { limit: bytes, stall }));
        return {
          release() {
            stall.released = true;
            for (const go of stall.held.splice(0)) go();
          },
        };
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
    bodyBytes: (pattern) => passed.filter((p) => pattern.test(p.path)).reduce((sum, p) => sum + p.bytes, 0),
    reset: () => rules.splice(0),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
