import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ShellConnection } from "./ipc";

/** A WebSocket as the page sees one: the test opens it and delivers the server's messages. */
class FakeSocket {
  static last: FakeSocket | null = null;
  binaryType = "";
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor() {
    FakeSocket.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  send(text: string) {
    this.sent.push(text);
  }
  /** Answers the last message sent with `reply(id)`. */
  answer(reply: (id: number) => string) {
    const id = (JSON.parse(this.sent.at(-1)!) as { id: number }).id;
    this.onmessage?.({ data: reply(id) });
  }
}

const realSocket = globalThis.WebSocket;
beforeEach(() => {
  (globalThis as { WebSocket: unknown }).WebSocket = FakeSocket;
});
afterEach(() => {
  (globalThis as { WebSocket: unknown }).WebSocket = realSocket;
});

const connection = () => new ShellConnection({ token: "t", label: "main", endpoint: "ws://127.0.0.1:1/ipc" });
const socketOf = async <T,>(call: Promise<T>) => {
  await new Promise((r) => setTimeout(r, 0));
  return { socket: FakeSocket.last!, call };
};

describe("commands as JSON text over the shell connection", () => {
  const VALUE = '{"a":[1,2.50,"主"],"b":{"c":null}}';

  it("sends the arguments as given, in the message invoke would send", async () => {
    const args = '{"request":{"x":[1,{"y":"z"}],"n":-0.5}}';
    const c = connection();
    const { socket, call } = await socketOf(c.invokeText("jvr_wave_global_structure", args));
    const { socket: same } = await socketOf(c.invoke("jvr_wave_global_structure", JSON.parse(args)));
    expect(same).toBe(socket);
    expect(socket.sent[0]).toBe(socket.sent[1].replace(/"id":2}$/, '"id":1}'));
    socket.onmessage?.({ data: `{"id":1,"ok":${VALUE}}` });
    expect(await call).toBe(VALUE);
  });

  // Replies in another form than the server's own are parsed, and their value written as JSON text.
  const replies: { name: string; reply: (id: number) => string; text?: string; error?: unknown }[] = [
    { name: "the server's own form: the value's text as it came", reply: (id) => `{"id":${id},"ok":${VALUE}}`, text: VALUE },
    { name: "a plain value", reply: (id) => `{"id":${id},"ok":"x"}`, text: '"x"' },
    { name: "white space", reply: (id) => `{"id": ${id}, "ok": ${VALUE}}`, text: JSON.stringify(JSON.parse(VALUE)) },
    { name: "the id after the value", reply: (id) => `{"ok":${VALUE},"id":${id}}`, text: JSON.stringify(JSON.parse(VALUE)) },
    { name: "an error", reply: (id) => `{"id":${id},"err":{"code":"BUSY","handling":"retry"}}`, error: { code: "BUSY", handling: "retry" } },
  ];
  it.each(replies)("$name", async ({ reply, text, error }) => {
    const { socket, call } = await socketOf(connection().invokeText("jvr_x", "{}"));
    socket.answer(reply);
    if (error) await expect(call).rejects.toEqual(error);
    else expect(await call).toBe(text);
  });

  it("keeps ordinary calls parsed beside a text call", async () => {
    const c = connection();
    const { socket, call: first } = await socketOf(c.invoke("jvr_a", {}));
    const second = c.invokeText("jvr_b", "{}");
    await new Promise((r) => setTimeout(r, 0));
    socket.onmessage?.({ data: `{"id":2,"ok":[1]}` });
    socket.onmessage?.({ data: `{"id":1,"ok":${VALUE}}` });
    expect(await first).toEqual(JSON.parse(VALUE));
    expect(await second).toBe("[1]");
  });
});
