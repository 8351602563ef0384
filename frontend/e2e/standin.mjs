// A stand-in for the replay commands behind the page's command socket, so the
// desk can be seen playing before the backend's playback lands. Only the
// screenshot case uses it; every other flow talks to the real backend.
const START = Date.UTC(2024, 2, 15);
const COUNT = 2 * 24 * 60;
const tick = (i) => {
  const bid = 1.08 + 0.002 * Math.sin(i / 40) + i * 1e-7;
  return { idx: i, timeMs: START + i * 60_000, bid, ask: bid + 0.00012 };
};

export async function routeStandIn(page) {
  await page.routeWebSocket(/\/ipc/, (ws) => {
    const s = { id: 1, cursor: 0, speed: 1, playing: false, timer: null };
    const send = (m) => ws.send(JSON.stringify(m));
    const meta = { id: 1, path: "/stand-in/eurusd.tickbin", symbol: "EURUSD", digits: 5, tickCount: COUNT, firstMs: START, lastMs: tick(COUNT - 1).timeMs };
    const play = () => ({ projectId: 1, cursor: s.cursor, tickCount: COUNT, speed: s.speed, playing: s.playing });
    const account = () => ({ balance: 10000, equity: 10000, lastTickMs: tick(Math.max(0, s.cursor - 1)).timeMs, lastBid: tick(s.cursor).bid, lastAsk: tick(s.cursor).ask });
    const answers = {
      app_version: () => "0.2.159",
      jvr_open_tickbin: () => meta,
      jvr_get_play_state: play,
      jvr_get_account: account,
      jvr_get_project_state: () => ({ ui: {} }),
      jvr_set_speed: (a) => ((s.speed = a.speed), null),
      jvr_get_ticks: (a) => Array.from({ length: Math.max(0, Math.min(a.count, COUNT - a.start)) }, (_, k) => tick(a.start + k)),
      jvr_seek_ms: (a) => Math.max(0, Math.min(COUNT, Math.ceil((a.timeMs - START) / 60_000))),
      jvr_set_cursor: (a) => ((s.cursor = a.cursor), null),
      jvr_pause: () => (clearInterval(s.timer), (s.playing = false), null),
      jvr_play: () => {
        s.playing = true;
        s.timer = setInterval(() => {
          const ticks = [tick(s.cursor)].map((t) => ({ projectId: 1, ...t }));
          s.cursor++;
          send({ event: "jvr://tick_batch", payload: { projectId: 1, ticks } });
          send({ event: "jvr://account_tick", payload: { projectId: 1, idx: s.cursor - 1, timeMs: ticks[0].timeMs, account: account() } });
        }, 40);
        return null;
      },
    };
    ws.onMessage((raw) => {
      const m = JSON.parse(String(raw));
      if (m.kind !== "invoke") return send({ id: m.id, ok: null });
      const answer = answers[m.cmd];
      send(answer ? { id: m.id, ok: answer(m.args) } : { id: m.id, err: `Command ${m.cmd} not found` });
    });
    ws.onClose(() => clearInterval(s.timer));
  });
}
