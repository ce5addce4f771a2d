// A loopback server that gives each path the exact reply a test asks for: the service client's
// handling of broken replies (a 500 page, an empty body) cannot be provoked from the real service.
import http from "node:http";

export async function startReplyServer(replies) {
  const received = [];
  const server = http.createServer((request, response) => {
    const cors = {
      "access-control-allow-origin": request.headers.origin ?? "*",
      "access-control-allow-methods": "GET, POST, PATCH",
      "access-control-allow-headers": "Authorization, Content-Type",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({ method: request.method, url: request.url, headers: request.headers, body: Buffer.concat(chunks) });
      const reply = replies[request.url] ?? { status: 404, type: "application/json", body: "{}" };
      response.writeHead(reply.status, { ...cors, "content-type": reply.type ?? "text/plain" }).end(reply.body ?? "");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    received,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// An origin where nothing listens: a port the system just handed out and took back.
export async function unreachableOrigin() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}
