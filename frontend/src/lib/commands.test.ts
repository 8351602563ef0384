import { afterEach, describe, expect, it, vi } from "vitest";
import { gzipSync } from "node:zlib";
import { callCommand, callCommandText, decodeWaveResponse, inDesktopShell, listenEvent, setShellTransportForTests, type CommandTransport } from "./commands";
import type { ShellEvent } from "./ipc";
import { resetPreviewForTests } from "../preview/backend";
import { builtWasm, quietPreviewEnvironment } from "../preview/testWasm.testkit";

function fakeShell(answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>>) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, Set<(e: ShellEvent) => void>>();
  const transport: CommandTransport = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      return answer ? answer(args) : Promise.reject(`Command ${name} not found`);
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ event, payload }));
  return { transport, calls, emit };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => setShellTransportForTests(null));

describe("command layer in the shell", () => {
  it("passes a failure on unchanged and reports it exactly once", async () => {
    const record = { code: "WAVE_BUSY", message: "busy" };
    const shell = fakeShell({
      jvr_fail_text: () => Promise.reject("项目不存在"),
      jvr_fail_record: () => Promise.reject(record),
      jvr_record_diagnostic_error: () => Promise.resolve(null),
    });
    setShellTransportForTests(shell.transport);
    expect(inDesktopShell()).toBe(true);

    await expect(callCommand("jvr_fail_text", { projectId: 1 })).rejects.toBe("项目不存在");
    await expect(callCommand("jvr_fail_record")).rejects.toBe(record);
    await flush();

    const reports = shell.calls.filter((c) => c.name === "jvr_record_diagnostic_error");
    expect(reports).toHaveLength(2);
    expect(reports[0].args.report).toMatchObject({
      context: "shell.command.jvr_fail_text",
      message: "项目不存在",
      stack: null,
    });
    expect((reports[1].args.report as { message: string }).message).toBe(JSON.stringify(record));
    expect(shell.calls.find((c) => c.name === "jvr_fail_record")).toEqual({ name: "jvr_fail_record", args: {} });
  });

  it("stays silent when the report itself fails", async () => {
    const shell = fakeShell({ jvr_record_diagnostic_error: () => Promise.reject("no diagnostics") });
    setShellTransportForTests(shell.transport);
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    await expect(callCommand("jvr_missing")).rejects.toBe("Command jvr_missing not found");
    await flush();
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(shell.calls.map((c) => c.name)).toEqual(["jvr_missing", "jvr_record_diagnostic_error"]);
  });

  it("carries a text call over a transport without text calls as an ordinary one, reporting a failure once", async () => {
    const shell = fakeShell({
      jvr_echo: async (args) => ({ got: args, text: "主" }),
      jvr_fail_text: () => Promise.reject({ code: "BUSY" }),
      jvr_record_diagnostic_error: () => Promise.resolve(null),
    });
    setShellTransportForTests(shell.transport);
    await expect(callCommandText("jvr_echo", '{"request":{"a":[1.50]}}')).resolves.toBe('{"got":{"request":{"a":[1.5]}},"text":"主"}');
    await expect(callCommandText("jvr_fail_text", "{}")).rejects.toEqual({ code: "BUSY" });
    await flush();
    expect(shell.calls.map((c) => c.name)).toEqual(["jvr_echo", "jvr_fail_text", "jvr_record_diagnostic_error"]);
  });

  it("hands handlers the payload alone and stops after unsubscribe", async () => {
    const shell = fakeShell({});
    setShellTransportForTests(shell.transport);
    const seen: unknown[] = [];
    const stop = await listenEvent("jvr://tick_batch", (p) => seen.push(p));
    shell.emit("jvr://tick_batch", { n: 1 });
    stop();
    shell.emit("jvr://tick_batch", { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
  });
});

const brokerWasm = builtWasm("broker_core_bg");

describe.skipIf(!brokerWasm)("command layer in a plain browser", () => {
  afterEach(() => resetPreviewForTests(null));

  // Runs first: the module stays loaded for the file once a load succeeded.
  it("fails every command with the broker engine's load failure", async () => {
    resetPreviewForTests(quietPreviewEnvironment(null));
    await expect(callCommand("app_version")).rejects.toThrow("broker_core_bg.wasm is not part of this build");
    await expect(callCommand("jvr_get_meta")).rejects.toThrow("broker_core_bg.wasm is not part of this build");
  });

  it("answers from the preview backend and never reports", async () => {
    resetPreviewForTests(quietPreviewEnvironment(brokerWasm));
    expect(inDesktopShell()).toBe(false);
    await expect(callCommand("app_version")).resolves.toBe("0.2.159");
    await expect(callCommand("jvr_unknown")).rejects.toBe("jvr_unknown is unavailable in browser preview");
  });
});

describe("wave reply decoding", () => {
  const body = { candidates: [{ id: "c1", score: 0.5 }], text: "波浪" };
  const gz = new Uint8Array(gzipSync(Buffer.from(JSON.stringify(body))));

  it("accepts a buffer, a typed view of part of a buffer and a byte array", async () => {
    const padded = new Uint8Array(gz.length + 6);
    padded.set(gz, 3);
    for (const input of [gz.buffer.slice(gz.byteOffset, gz.byteOffset + gz.length), new Uint8Array(padded.buffer, 3, gz.length), Array.from(gz)]) {
      await expect(decodeWaveResponse(input)).resolves.toEqual(body);
    }
  });

  it("rejects what is no gzip byte payload", async () => {
    const cases: [unknown, string][] = [
      [[31, 139, 256], "Wave response is not a binary IPC payload"],
      [[31, 139, 1.5], "Wave response is not a binary IPC payload"],
      ["H4sI", "Wave response is not a binary IPC payload"],
      [{ length: 2 }, "Wave response is not a binary IPC payload"],
      [[31], "Wave response has an invalid gzip header"],
      [new Uint8Array([0x7b, 0x7d]), "Wave response has an invalid gzip header"],
    ];
    for (const [input, text] of cases) await expect(decodeWaveResponse(input)).rejects.toThrow(text);
  });

  it("names no browser product when the web view cannot decompress", async () => {
    vi.stubGlobal("DecompressionStream", undefined);
    try {
      await expect(decodeWaveResponse([31, 139, 8])).rejects.toThrow(/^This web view does not support gzip decompression$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
