// A stand-in for the backend's command server in the page benchmarks: a
// WebSocket on 127.0.0.1 that takes the page's messages and answers each at
// once as the server frames its replies (a JSON value in {"id":N,"ok":...} as
// one text message, bytes as a binary message behind the 8-byte id). `answer`
// gets the message's command, the first 512 characters of its text and its id
// and returns { text } or { bytes } (Buffers). Only what a benchmark needs of
// the protocol: no fragmentation of its own messages, no ping, no extensions.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frameHead(opcode, length) {
  if (length < 126) return Buffer.from([0x80 | opcode, length]);
  if (length < 65536) return Buffer.from([0x80 | opcode, 126, length >> 8, length & 255]);
  const head = Buffer.alloc(10);
  head[0] = 0x80 | opcode;
  head[1] = 127;
  head.writeBigUInt64BE(BigInt(length), 2);
  return head;
}

// A page that cannot be driven posts its results to `report`; they arrive as `reported`.
export async function startCommandServerStandIn(answer) {
  // The stand-in's own time per answered message (reading, unmasking, framing), to tell apart from the page's.
  const handlingMs = [];
  let delivered;
  const reported = new Promise((r) => (delivered = r));
  const server = createServer((req, res) => {
    if (req.method !== "POST") return res.writeHead(404).end();
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      res.writeHead(204, { "access-control-allow-origin": "*" }).end();
      delivered(JSON.parse(body));
    });
  });
  const sockets = new Set();
  server.on("upgrade", (req, socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    const accept = createHash("sha1").update(req.headers["sec-websocket-key"] + GUID).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: vomar-ipc\r\n\r\n`);
    socket.setNoDelay(true);
    let chunks = [];
    let have = 0;
    let parts = [];
    let spent = 0;
    const send = (opcode, parts) => {
      const length = parts.reduce((n, p) => n + p.length, 0);
      socket.write(Buffer.concat([frameHead(opcode, length), ...parts]));
    };
    const onMessage = (payload) => {
      const head = payload.toString("utf8", 0, Math.min(512, payload.length));
      const tail = payload.toString("latin1", Math.max(0, payload.length - 40));
      const id = Number(/"id":(\d+)\}$/.exec(tail)?.[1]);
      const cmd = /"cmd":"([^"]+)"/.exec(head)?.[1] ?? "";
      const a = /"kind":"invoke"/.test(head) ? answer(cmd, head, id) : null;
      if (a?.text) send(1, [Buffer.from(`{"id":${id},"ok":`), a.text, Buffer.from("}")]);
      else if (a?.bytes) {
        const idBytes = Buffer.alloc(8);
        idBytes.writeBigUInt64LE(BigInt(id));
        send(2, [idBytes, a.bytes]);
      } else send(1, [Buffer.from(JSON.stringify({ id, err: { code: "UNKNOWN", message: `no answer to ${cmd}` } }))]);
    };
    socket.on("data", (data) => {
      let t0 = performance.now();
      chunks.push(data);
      have += data.length;
      for (;;) {
        if (have < 2) break;
        const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, have);
        chunks = [all];
        const b1 = all[1] & 127;
        const extra = b1 === 126 ? 2 : b1 === 127 ? 8 : 0;
        if (have < 2 + extra + 4) break;
        const length = b1 === 126 ? all.readUInt16BE(2) : b1 === 127 ? Number(all.readBigUInt64BE(2)) : b1;
        const start = 2 + extra + 4;
        if (have < start + length) break;
        const mask = all.subarray(2 + extra, start);
        const payload = Buffer.from(all.subarray(start, start + length));
        for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
        const opcode = all[0] & 15;
        const fin = (all[0] & 0x80) !== 0;
        chunks = have > start + length ? [all.subarray(start + length)] : [];
        have -= start + length;
        if (opcode === 8) {
          socket.end();
          return;
        }
        parts.push(payload);
        if (fin) {
          const message = parts.length === 1 ? parts[0] : Buffer.concat(parts);
          parts = [];
          onMessage(message);
          const now = performance.now();
          handlingMs.push(spent + now - t0);
          spent = 0;
          t0 = now;
        }
      }
      spent += performance.now() - t0;
    });
    socket.on("error", () => {});
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  return {
    endpoint: `ws://127.0.0.1:${port}/ipc`,
    report: `http://127.0.0.1:${port}/report`,
    reported,
    handlingMs,
    stop: () => {
      for (const socket of sockets) socket.destroy();
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}
