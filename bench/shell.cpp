// The command server's costs: a trivial command's round trip and one with a
// reply of about 50 KB (the size of a page of bars) over the WebSocket
// (baseline: a bare Beast WebSocket echo answering the same sizes, with
// TCP_NODELAY on its socket), backend events fanned out
// to four windows, and serving the page's largest script chunk (baseline: one
// brotli decode of the same stream).
#include <benchmark/benchmark.h>

#include <brotli/decode.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "ws_test_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace vd::shell;

// Measures a command server from the client's side of a real loopback connection, and its asset
// serving by direct calls. The round-trip and event benchmarks start a server in this process and
// connect test clients with its port and token. The echo baseline swaps that server for a thread
// that answers the same client without any command handling. The two asset benchmarks pick the
// same script and count decoded bytes, so their rates can be set side by side.
constexpr std::size_t kMediumReply = 50'000;

// A JSON string of `bytes` characters.
std::string padding_json(std::size_t bytes) { return "\"" + std::string(bytes, 'x') + "\""; }

class Version : public CommandHandler {
 public:
  // The result tells whether the name was known; for an unknown name the reply is left unused.
  bool handle(std::string_view, std::string_view name, std::string_view, Reply& reply) override {
    if (name == "app_version") {
      reply.send(CommandOutcome::json("\"0.2.159\""));
      return true;
    }
    if (name == "medium_reply") {
      // The padding is built anew for each call, so making the 50,002-character JSON string is
      // part of the measured round trip.
      reply.send(CommandOutcome::json(padding_json(kMediumReply)));
      return true;
    }
    return false;
  }
};

// Argument: the reply's size class (0: a version string, 1: about 50 KB).
void BM_CommandRoundTrip(benchmark::State& state) {
  // Declared before the server, which keeps a pointer to it, so that it is destroyed after the
  // server.
  Version commands;
  auto server = CommandServer::start({.assets = &embedded_page_assets(), .commands = &commands});
  auto client = testing::WsTestClient::connect({.port = (*server)->port(), .token = (*server)->token()});
  const char* command = state.range(0) == 0 ? "app_version" : "medium_reply";
  for (auto _ : state) {
    auto answer = (*client)->invoke(command);
    benchmark::DoNotOptimize(answer);
  }
}
// Wall time is used because the client mostly waits for the answer, and its own CPU time would
// leave that wait out.
BENCHMARK(BM_CommandRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

// A bare echo server: the same client, the same message, no command layer;
// with argument 1 the echo carries about 50 KB more.
void BM_BareBeastEchoBaseline(benchmark::State& state) {
  // Ends with its own brace because it replaces the message's last one: {"a":1} becomes
  // {"a":1,"pad":"xxx"}.
  const std::string pad = state.range(0) == 0 ? std::string() : ",\"pad\":" + padding_json(kMediumReply) + "}";
  asio::io_context ioc;
  // Port 0 lets the system choose a free port. The acceptor is already listening here, so the
  // client may connect before the thread reaches accept.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::uint16_t port = acceptor.local_endpoint().port();
  std::thread echo([&] {
    try {
      tcp::socket socket = acceptor.accept();
      socket.set_option(tcp::no_delay(true));
      websocket::stream<tcp::socket> ws(std::move(socket));
      // Must be set before accept, which sends the handshake response carrying this header.
      ws.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set(beast::http::field::sec_websocket_protocol, "vomar-ipc"); }));
      ws.accept();
      beast::flat_buffer buffer;
      // Has no exit of its own: when the client goes away, a read or write throws, and the handler
      // below ends the thread quietly.
      for (;;) {
        ws.read(buffer);
        ws.text(ws.got_text());
        if (pad.empty()) {
          ws.write(buffer.data());
        } else {
          std::string answer = beast::buffers_to_string(buffer.data());
          answer.replace(answer.rfind('}'), 1, pad);
          ws.write(asio::buffer(answer));
        }
        // Each read appends to the buffer, so without this the next echo would repeat the earlier
        // messages.
        buffer.consume(buffer.size());
      }
    } catch (...) {
    }
  });
  {
    // The inner block destroys the client before the join; with the client still connected, the
    // echo thread would stay in its read and the join would not return.
    auto client = testing::WsTestClient::connect({.port = port, .token = "x"});
    for (auto _ : state) {
      auto answer = (*client)->invoke("app_version");
      benchmark::DoNotOptimize(answer);
    }
  }
  echo.join();
}
BENCHMARK(BM_BareBeastEchoBaseline)->Arg(0)->Arg(1)->UseRealTime();

void BM_EventFanOutToFourWindows(benchmark::State& state) {
  auto server = CommandServer::start({.assets = &embedded_page_assets()});
  std::vector<std::unique_ptr<testing::WsTestClient>> windows;
  for (const char* label : {"main", "analysis", "indicators", "wave-inspector"}) {
    // Every window connects and asks for the event before the timing starts.
    windows.push_back(std::move(*testing::WsTestClient::connect(
        {.port = (*server)->port(), .label = label, .token = (*server)->token()})));
    (void)windows.back()->request(R"({"kind":"listen","event":"jvr://tick_batch"})");
  }
  const std::string payload = R"({"projectId":1,"ticks":[{"idx":1,"timeMs":1700000000000,"bid":1.08512,"ask":1.08524}]})";
  constexpr int kBatch = 256;
  for (auto _ : state) {
    // The whole batch is sent before any window reads, so up to 256 events can be waiting for each
    // window. The loop below then takes all 1,024 deliveries, leaving none for the next run.
    for (int i = 0; i < kBatch; ++i) (*server)->emit_to_all("jvr://tick_batch", payload);
    for (auto& w : windows) {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(w->next_event(5000));
    }
  }
  // Items are events emitted, 256 a run, not the four deliveries of each.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventFanOutToFourWindows)->UseRealTime();

// Needs at least one key ending in .js among the assets. On equal sizes the earlier entry is kept.
const AssetEntry& largest_script() {
  const AssetEntry* best = nullptr;
  for (const AssetEntry& e : embedded_page_assets().entries()) {
    if (e.key.ends_with(".js") && (!best || e.decoded_size > best->decoded_size)) best = &e;
  }
  return *best;
}

void BM_ServeLargestChunk(benchmark::State& state) {
  const AssetEntry& e = largest_script();
  for (auto _ : state) benchmark::DoNotOptimize(serve_asset(embedded_page_assets(), e.key));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.decoded_size));
}
BENCHMARK(BM_ServeLargestChunk);

void BM_BrotliDecodeBaseline(benchmark::State& state) {
  const AssetEntry& e = largest_script();
  std::string out(e.decoded_size, '\0');
  for (auto _ : state) {
    // Reset in each run because the decoder takes the buffer's capacity here and overwrites it
    // with the decoded length.
    std::size_t size = out.size();
    BrotliDecoderDecompress(e.compressed.size(), reinterpret_cast<const std::uint8_t*>(e.compressed.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.decoded_size));
}
BENCHMARK(BM_BrotliDecodeBaseline);

}  // namespace
