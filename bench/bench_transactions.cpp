// Read Holding Registers against the libmodbus slave: our master and
// libmodbus's own client, same slave, same run, on TCP loopback and on RTU
// over a socat pty pair. Prints transactions per second and p50/p99 latency,
// then the ratio ours/libmodbus. Last, RTU at 9600 baud against a slave that
// sends each byte in its time, as a UART does: our shortest cycle beside the
// wire's floor (the silence before the request, the request and the answer).
// And Modbus RTU over TCP beside Modbus TCP, both against the demo slave,
// which serves each (libmodbus has no RTU over TCP of its own).
//
// Each repetition runs a fixed number of transactions, so no calibration run
// reaches the figures, and the repetitions of the two clients are interleaved
// at random, so both meet the machine in the same moods.
//   bench_transactions [--short] [Google Benchmark options]
// --short: a few transactions of each, once: a check that it runs, no figures.
// The exit code is 1 when a transaction failed.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_args.h"
#include "child_process.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"
#include "responder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<korvane::test::LibmodbusSlave> tcp_slave;
std::unique_ptr<korvane::test::LibmodbusSlave> rtu_slave;

struct Figures {
    double tps = 0;
    double p50_us = 0;
    double p99_us = 0;
};
// Per case ("tcp/10/ours"), one entry for each repetition.
std::map<std::string, std::vector<Figures>> figures;
bool any_failed = false;

Figures median(std::vector<Figures> runs) {
    auto mid = [&](auto member) {
        std::sort(runs.begin(), runs.end(),
                  [&](const Figures& a, const Figures& b) { return a.*member < b.*member; });
        return runs[runs.size() / 2].*member;
    };
    return Figures{mid(&Figures::tps), mid(&Figures::p50_us), mid(&Figures::p99_us)};
}

template <class Transaction>
void measure(benchmark::State& state, const std::string& key, Transaction transaction) {
    std::vector<double> latencies;
    latencies.reserve(100000);
    const auto started = Clock::now();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!transaction()) {
            any_failed = true;
            state.SkipWithError("transaction failed");
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(latencies.begin(), latencies.end());
    Figures f;
    f.tps = latencies.size() / seconds;
    f.p50_us = latencies[latencies.size() / 2];
    f.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    figures[key].push_back(f);
    state.counters["tps"] = f.tps;
    state.counters["p50_us"] = f.p50_us;
    state.counters["p99_us"] = f.p99_us;
}

void ours(benchmark::State& state, bool tcp) {
    const int qty = int(state.range(0));
    std::unique_ptr<korvane::modbus::MasterClient> client;
    if (tcp) {
        client =
            std::make_unique<korvane::modbus::TcpClient>("127.0.0.1", tcp_slave->port(), 1000ms);
    } else {
        client = std::make_unique<korvane::modbus::RtuClient>(rtu_slave->device(), 115200, 1000ms);
    }
    if (!client->connect()) {
        any_failed = true;
        state.SkipWithError("connect failed");
        return;
    }
    // Not counted: the first request after connect() waits for the line to
    // settle (RTU), and each client's first transaction warms its path.
    client->read_holding_registers(0, qty, 1);
    measure(state, std::string(tcp ? "tcp/" : "rtu/") + std::to_string(qty) + "/ours", [&] {
        const auto result = client->read_holding_registers(0, qty, 1);
        return !result.is_error() && int(result.registers().size()) == qty;
    });
    client->close();
}

void theirs(benchmark::State& state, bool tcp) {
    const int qty = int(state.range(0));
    modbus_t* ctx = tcp ? modbus_new_tcp("127.0.0.1", tcp_slave->port())
                        : modbus_new_rtu(rtu_slave->device().c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    if (modbus_connect(ctx) != 0) {
        any_failed = true;
        state.SkipWithError("connect failed");
        modbus_free(ctx);
        return;
    }
    std::vector<std::uint16_t> registers(qty);
    modbus_read_registers(ctx, 0, qty, registers.data());  // as for ours: not counted
    measure(state, std::string(tcp ? "tcp/" : "rtu/") + std::to_string(qty) + "/libmodbus",
            [&] { return modbus_read_registers(ctx, 0, qty, registers.data()) == qty; });
    modbus_close(ctx);
    modbus_free(ctx);
}

// Transactions in one repetition: about a second of each at full speed.
struct Size {
    int tcp;
    int rtu;
    int repetitions;
};
constexpr Size full{12000, 500, 5};
constexpr Size brief{200, 20, 1};

void register_all(const Size& size) {
    for (const bool tcp : {true, false}) {
        for (const int qty : {10, 125}) {
            const std::string name = std::string(tcp ? "Tcp" : "Rtu");
            benchmark::RegisterBenchmark(("BM_" + name + "_Ours").c_str(),
                                         [tcp](benchmark::State& s) { ours(s, tcp); })
                ->Arg(qty)
                ->Iterations(tcp ? size.tcp : size.rtu)
                ->Repetitions(size.repetitions)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("BM_" + name + "_Libmodbus").c_str(),
                                         [tcp](benchmark::State& s) { theirs(s, tcp); })
                ->Arg(qty)
                ->Iterations(tcp ? size.tcp : size.rtu)
                ->Repetitions(size.repetitions)
                ->UseRealTime();
        }
    }
}

// One read of 10 registers at 9600 baud (a character is 11 bits): 3.5
// characters of silence before the request, then the answer's 25 bytes, the
// first at once and each next one a character later. A pty hands the request
// over at once, so its 8 characters cost nothing here.
constexpr int paced_baud = 9600;
constexpr int paced_qty = 10;
double paced_floor_us() {
    const double character_us = 11e6 / paced_baud;
    const int answer_bytes = 5 + 2 * paced_qty;
    return (3.5 + (answer_bytes - 1)) * character_us;
}

// The shortest of `count` cycles against the paced slave, in microseconds; 0
// when a transaction failed.
double paced_shortest_us(int count) {
    korvane::test::RtuResponder slave([](int, const korvane::test::Bytes& request) {
        korvane::test::Bytes pdu{0x03, 2 * paced_qty};
        for (int i = 0; i < paced_qty; ++i) {
            pdu.push_back(0);
            pdu.push_back(static_cast<std::uint8_t>(i));
        }
        return korvane::test::Reply{
            {korvane::test::Chunk{0, korvane::test::rtu_frame(request[0], pdu)}}};
    });
    slave.pace(paced_baud);
    korvane::modbus::RtuClient client(slave.device(), paced_baud, 1000ms);
    if (!client.connect()) {
        return 0;
    }
    double shortest = 1e12;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const auto result = client.read_holding_registers(0, paced_qty, 1);
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (result.is_error()) {
            return 0;
        }
        shortest = std::min(shortest, took);
    }
    client.close();
    return shortest;
}

// `count` reads of `qty` registers from the demo slave, over Modbus TCP or
// RTU over TCP; none when it did not start or a read failed.
std::optional<Figures> demo_slave_figures(bool rtu_over_tcp, int qty, int count) {
    korvane::test::Process slave;
    std::vector<std::string> args{"--port", "0"};
    if (rtu_over_tcp)
        args.insert(args.begin(), "--rtu-over-tcp");
    const int port = korvane::test::start_demo_slave(slave, KORVANE_DEMO_SLAVE, args);
    if (port == 0)
        return std::nullopt;
    std::unique_ptr<korvane::modbus::MasterClient> client;
    if (rtu_over_tcp)
        client = std::make_unique<korvane::modbus::RtuOverTcpClient>("127.0.0.1", port, 1000ms);
    else
        client = std::make_unique<korvane::modbus::TcpClient>("127.0.0.1", port, 1000ms);
    if (!client->connect())
        return std::nullopt;
    client->read_holding_registers(0, qty, 1);  // not counted
    std::vector<double> latencies;
    const auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const auto result = client->read_holding_registers(0, qty, 1);
        if (result.is_error())
            return std::nullopt;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(latencies.begin(), latencies.end());
    client->close();
    return Figures{count / seconds, latencies[latencies.size() / 2],
                   latencies[latencies.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tcp_slave = korvane::test::LibmodbusSlave::tcp();
    rtu_slave = korvane::test::LibmodbusSlave::rtu();
    if (!tcp_slave->ok() || !rtu_slave->ok()) {
        std::fprintf(stderr, "the libmodbus slave did not start\n");
        return 1;
    }
    korvane::bench::Args args = korvane::bench::parse_args(argc, argv);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.rest.insert(args.rest.begin() + 1, interleave.data());
    int count = args.count();
    register_all(args.brief ? brief : full);
    benchmark::Initialize(&count, args.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-10s %12s %12s %9s   %10s %10s   %10s %10s\n", "case", "ours tx/s", "libmodbus",
                "ratio", "ours p50", "p99 (us)", "lib p50", "p99 (us)");
    for (const char* transport : {"tcp", "rtu"}) {
        for (const char* qty : {"10", "125"}) {
            const std::string base = std::string(transport) + "/" + qty;
            const auto o = figures.find(base + "/ours");
            const auto l = figures.find(base + "/libmodbus");
            if (o == figures.end() || l == figures.end())
                continue;
            const Figures ours = median(o->second);
            const Figures lib = median(l->second);
            std::printf("%-10s %12.0f %12.0f %9.2f   %10.0f %10.0f   %10.0f %10.0f\n", base.c_str(),
                        ours.tps, lib.tps, ours.tps / lib.tps, ours.p50_us, ours.p99_us, lib.p50_us,
                        lib.p99_us);
        }
    }
    const double shortest = paced_shortest_us(args.brief ? 3 : 40);
    if (shortest <= 0) {
        any_failed = true;
    } else {
        std::printf(
            "\nrtu at %d baud, paced slave, %d registers: shortest cycle %.0f us, "
            "wire's floor %.0f us, %.0f us above it\n",
            paced_baud, paced_qty, shortest, paced_floor_us(), shortest - paced_floor_us());
    }
    std::printf("\n%-26s %12s %10s %10s\n", "demo slave", "tx/s", "p50 (us)", "p99 (us)");
    for (const int qty : {10, 125}) {
        for (const bool rtu_over_tcp : {false, true}) {
            const auto got = demo_slave_figures(rtu_over_tcp, qty, args.brief ? 50 : 5000);
            if (!got) {
                any_failed = true;
                continue;
            }
            const std::string name =
                std::string(rtu_over_tcp ? "RTU over TCP, " : "Modbus TCP, ") + std::to_string(qty);
            std::printf("%-26s %12.0f %10.0f %10.0f\n", name.c_str(), got->tps, got->p50_us,
                        got->p99_us);
        }
    }
    tcp_slave.reset();
    rtu_slave.reset();
    if (any_failed) {
        std::fprintf(stderr, "a transaction failed\n");
        return 1;
    }
    return 0;
}
