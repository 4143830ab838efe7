// Soak: the real window polls at Scan 10 ms, Qty 125, a slave that injects
// random faults (silence, late answers, bad CRC or MBAP, wrong address, split
// frames, closed connections) while the start address moves. After every
// update no value may stand under an address that does not hold it, polling
// must go on, and memory may grow only with the log.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <random>

#include "responder.h"
#include "transport.h"
#include "window_support.h"

using namespace korvane;
using namespace korvane::test;

Q_DECLARE_METATYPE(korvane::test::Transport)

namespace {

constexpr int soak_seconds = 45;  // per transport

// The sanitizers hold freed memory back (ASan's quarantine), so the resident
// size says nothing about growth there; LeakSanitizer checks for leaks instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_is_measurable = false;
#else
constexpr bool memory_is_measurable = true;
#endif

// What the slave holds at each address.
std::uint16_t held(long address) {
    return static_cast<std::uint16_t>(address * 7 + 3);
}

long resident_kb() {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

Script faulty_slave(bool rtu, unsigned seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [rtu, random](int, const Bytes& request) -> Reply {
        const std::size_t pdu_at = rtu ? 1 : 7;
        const long start = (request[pdu_at + 1] << 8) | request[pdu_at + 2];
        const int qty = (request[pdu_at + 3] << 8) | request[pdu_at + 4];
        Bytes pdu{0x03, static_cast<std::uint8_t>(2 * qty)};
        for (int i = 0; i < qty; ++i) {
            pdu.push_back(static_cast<std::uint8_t>(held(start + i) >> 8));
            pdu.push_back(static_cast<std::uint8_t>(held(start + i) & 0xFF));
        }
        auto frame = [&](std::uint8_t unit) { return answer_frame(rtu, request, pdu, unit); };
        Bytes good = frame(1);
        const int dice = int((*random)() % 100);
        if (dice < 3)
            return Reply{};  // silence
        if (dice < 8)
            return Reply{{Chunk{1100, good}}};  // late, after the time-out
        if (dice < 13) {                        // damaged
            good[rtu ? good.size() - 1 : 3] ^= 0x5A;
            return Reply{{Chunk{0, good}}};
        }
        if (dice < 18)
            return Reply{{Chunk{0, frame(9)}}};  // another slave
        if (dice < 21 && !rtu)
            return Reply{{}, true};  // hang up
        if (dice < 35) {             // split by gaps
            const auto cut = good.begin() + long((*random)() % (good.size() - 1) + 1);
            return Reply{{Chunk{0, Bytes(good.begin(), cut)},
                          Chunk{int((*random)() % 30), Bytes(cut, good.end())}}};
        }
        return Reply{{Chunk{0, good}}};
    };
}

}  // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        test::isolate_settings();
        test::set_ports({});
    }

    void faults_never_misplace_a_value_data() {
        QTest::addColumn<Transport>("transport");
        QTest::newRow("rtu") << Transport::rtu;
        QTest::newRow("tcp") << Transport::tcp;
    }
    void faults_never_misplace_a_value() {
        QFETCH(Transport, transport);
        const bool rtu = transport == Transport::rtu;
        std::unique_ptr<Responder> responder;
        QString device;
        int port = 0;
        if (rtu) {
            auto r = std::make_unique<RtuResponder>(faulty_slave(true, 7));
            device = QString::fromStdString(r->device());
            responder = std::move(r);
            test::set_ports({device});
        } else {
            auto r = std::make_unique<TcpResponder>(faulty_slave(false, 11));
            port = r->port();
            responder = std::move(r);
        }
        ModbusMasterApp window;
        window.show();
        const test::Controls ui = test::ui(window);
        if (rtu) {
            window.refresh_ports();
            ui.combo_baud->setCurrentText("115200");
        } else {
            ui.combo_protocol->setCurrentText("Modbus TCP");
            ui.line_ip->setText("127.0.0.1");
            ui.spin_tcp_port->setValue(port);
        }
        ui.btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(window));
        ui.spin_qty->setValue(125);
        ui.spin_scan->setValue(10);

        int updates = 0;
        int with_values = 0;
        QStringList misplaced;
        QElapsedTimer last_update;
        // The status follows each result; check the table then, and clear the
        // status so the same text again is seen again.
        connect(ui.status, &QStatusBar::messageChanged, this, [&](const QString& text) {
            if (text.isEmpty() || text == "Polling active...")
                return;
            ++updates;
            last_update.start();
            bool any = false;
            for (int row = 0; row < ui.table->rowCount(); ++row) {
                const long address = ui.table->item(row, 0)->text().toLong();
                const QString value = ui.table->item(row, 1)->text();
                if (value == "---")
                    continue;
                any = true;
                if (value.toLong() != held(address)) {
                    misplaced << QString("%1 shows %2").arg(address).arg(value);
                }
            }
            with_values += any ? 1 : 0;
            ui.status->clearMessage();
        });

        std::mt19937 user(3);
        QTimer moves;  // the user keeps changing the start address
        connect(&moves, &QTimer::timeout, this,
                [&] { ui.spin_reg_start->setValue(int(user() % 60000)); });
        moves.start(7);
        QTimer clears;  // and clears the log now and then
        connect(&clears, &QTimer::timeout, ui.text_log, &LogView::clear);
        clears.start(5000);

        ui.btn_start_poll->click();
        QTest::qWait(10000);
        const long settled_kb = resident_kb();
        QTest::qWait((soak_seconds - 10) * 1000);
        const long end_kb = resident_kb();
        QVERIFY(test::WindowProbe::poll_timer(window)->isActive());
        // RTU has no transaction id: after a time-out, or another slave's
        // answer first, the next request waits until a late answer can no
        // longer begin, 4.25 s after the request before left the wire, so
        // such an answer and a time-out after it leave about 5.25 s between
        // results. Polling that stopped delivering them is told apart by a
        // gap beyond that.
        const int longest_gap_ms = rtu ? 7000 : 2500;
        QVERIFY2(last_update.isValid() && last_update.elapsed() < longest_gap_ms,
                 "polling stopped delivering results");
        moves.stop();
        ui.btn_stop_poll->click();
        ui.btn_disconnect->click();

        qInfo("%s: %d updates (%d with values), %d requests, RSS %ld -> %ld kB",
              rtu ? "rtu" : "tcp", updates, with_values, int(responder->requests().size()),
              settled_kb, end_kb);
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.mid(0, 5).join("; ")));
        // About 8 in 100 RTU requests time out here, each costing some 4.3 s
        // more than a good one: about 2 results a second. A poll that stalls
        // gives far fewer.
        QVERIFY(updates > soak_seconds * (rtu ? 1 : 5));
        QVERIFY(with_values > updates / 2);
        if (memory_is_measurable) {
            QVERIFY2(end_kb - settled_kb < 20 * 1024, "memory grew beyond the log");
        }
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
