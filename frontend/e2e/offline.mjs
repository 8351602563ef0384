// Runs the end-to-end suite (run.mjs) with every connection beyond this machine refused, and
// fails when anything tried one. The suite runs in a network namespace of its own that holds
// only the loopback interface (when the system lets us make one), so no packet can leave;
// the browser and the backend are pointed at a recording proxy on 127.0.0.1, which refuses
// each outside request and names it here. Both respect loopback: the backend is told so
// (NO_PROXY) and Chromium never proxies loopback addresses.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

function isolatedRelaunch() {
  if (process.env.VD_E2E_ISOLATED) return null;
  if (spawnSync("unshare", ["--net", "true"]).status !== 0) {
    console.log("offline check: no network namespace here; outside requests are still refused and reported by the proxy");
    return null;
  }
  // Loopback starts down in a fresh namespace. The suite also gets a process namespace of its
  // own whose first process is this shell: a process the browser leaves behind is reaped here,
  // so its processor time counts in the suite's and none outlives the suite. Hence no `exec`.
  const script = `ip link set lo up 2>/dev/null || true; "${process.execPath}" "${fileURLToPath(import.meta.url)}"`;
  const pidSpace = spawnSync("unshare", ["--pid", "--fork", "--mount-proc", "true"]).status === 0;
  return spawnSync("unshare", ["--net", ...(pidSpace ? ["--pid", "--fork", "--mount-proc"] : []), "sh", "-c", script], {
    stdio: "inherit",
    env: { ...process.env, VD_E2E_ISOLATED: "1" },
  }).status;
}

const relaunched = isolatedRelaunch();
if (relaunched !== null) process.exit(relaunched ?? 1);

// Every request that reaches the proxy was meant for another machine. The browser's own
// component-update, clock and form-filling services call out whatever its flags say; they belong to the
// test tool, not to the application or its tests, and are refused without counting.
const BROWSER_SERVICES = /^(https?:\/\/)?([a-z0-9-]+\.googleapis\.com|clients\d*\.google\.com|[a-z0-9-]+\.gvt1\.com)(:\d+)?(\/|$)/;
const attempts = [];
const browserOwn = [];
const note = (what, target) => (BROWSER_SERVICES.test(target) ? browserOwn : attempts).push(`${what} ${target}`);
const proxy = createServer((req, res) => {
  note(req.method, req.url);
  req.resume();
  res.writeHead(403).end("outside connections are refused in tests");
});
proxy.on("connect", (req, socket) => {
  note("CONNECT", req.url);
  // The tunnel's socket is this handler's own: the browser may reset it once refused, which
  // would otherwise be an unhandled error that ends the whole suite.
  socket.on("error", () => {});
  socket.end("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
});
await new Promise((r) => proxy.listen(0, "127.0.0.1", r));
const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;

const env = { ...process.env, VD_E2E_PROXY: proxyUrl, NO_PROXY: "127.0.0.1,localhost,::1", no_proxy: "127.0.0.1,localhost,::1" };
for (const name of ["HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]) {
  env[name] = proxyUrl;
  env[name.toLowerCase()] = proxyUrl;
}
const code = await new Promise((resolve) => {
  const child = spawn(process.execPath, [join(here, "run.mjs")], { stdio: "inherit", env });
  child.on("exit", (c, signal) => resolve(signal ? 1 : c));
});
proxy.close();
if (browserOwn.length) console.log(`offline check: ${browserOwn.length} call(s) of the browser's own services refused`);

if (attempts.length) {
  console.log(`offline check: ${attempts.length} attempt(s) to reach another machine:`);
  for (const a of [...new Set(attempts)]) console.log(`  ${a}`);
  process.exit(1);
}
console.log("offline check: no connection beyond loopback was attempted");
process.exit(code ?? 1);
