// The poll cycle, the data table and the single write, driving the real window.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <utility>

#include "child_process.h"
#include "link/link_runner.h"
#include "link/poll_worker.h"
#include "peers.h"
#include "responder.h"
#include "transport.h"
#include "window_steps.h"

using namespace korvane;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(korvane::test::Transport)

namespace {

QStringList table_rows(QTableWidget* t) {
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 3; ++c) {
            QTableWidgetItem* item = t->item(r, c);
            cells << (item ? item->text() : "?");
            if (item) {
                if (item->flags() != (Qt::ItemIsSelectable | Qt::ItemIsEnabled))
                    cells.last() += "(editable?)";
            }
        }
        rows << cells.join(' ');
    }
    return rows;
}

int tx_lines(ModbusMasterApp& w) {
    return int(test::ui(w).text_log->plain_text().count("] TX: "));
}

// A TCP slave on a scripted responder that answers 2 registers after `delay_ms`,
// or not at all when delay_ms < 0; it records when each request arrived.
struct TimedSlave {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::unique_ptr<test::TcpResponder> responder;
    std::vector<int> gaps_ms() {
        std::lock_guard guard(mutex);
        std::vector<int> gaps;
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps.push_back(int(
                std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1])
                    .count()));
        return gaps;
    }
    explicit TimedSlave(int delay_ms) {
        responder =
            std::make_unique<test::TcpResponder>([this, delay_ms](int, const test::Bytes& request) {
                {
                    std::lock_guard guard(mutex);
                    arrivals.push_back(std::chrono::steady_clock::now());
                }
                if (delay_ms < 0)
                    return test::Reply{};
                const std::uint8_t function = request[7];
                test::Bytes pdu = function == 0x06
                                      ? test::Bytes(request.begin() + 7, request.end())
                                      : test::Bytes{0x03, 0x04, 0x00, 0x01, 0x00, 0x02};
                return test::Reply{
                    {test::Chunk{delay_ms, test::mbap(test::transaction_id_of(request), 1, pdu)}}};
            });
    }
};

// What the sharing slave holds at each address; the test writes the same.
std::uint16_t held(int address) {
    return static_cast<std::uint16_t>(address * 7 + 3);
}

// How a line spoils the sharing slave's answers.
struct Spoil {
    int stray_before_below = 0;  // a stray 00 ahead of answers to reads below this address
    bool stray_after = false;    // a stray 00 after every answer
    int late_ms = 0;             // every answer this late (instead of 2 ms)
    bool echo = false;           // the line hands each request back before the answer
};

// A slave that thinks 2 ms, then answers reads of holding registers with what
// it holds and echoes writes; RTU or TCP.
test::Script sharing_slave(bool rtu, Spoil spoil = {}) {
    return [rtu, spoil](int, const test::Bytes& request) {
        const std::size_t at = rtu ? 1 : 7;
        const std::uint8_t function = request[at];
        const int address = (request[at + 1] << 8) | request[at + 2];
        const int qty = (request[at + 3] << 8) | request[at + 4];
        test::Bytes pdu;
        if (function == 0x06) {
            pdu.assign(request.begin() + long(at), request.begin() + long(at) + 5);
        } else {
            pdu = {0x03, std::uint8_t(2 * qty)};
            for (int i = 0; i < qty; ++i) {
                pdu.push_back(std::uint8_t(held(address + i) >> 8));
                pdu.push_back(std::uint8_t(held(address + i) & 0xFF));
            }
        }
        test::Bytes frame = test::answer_frame(rtu, request, pdu);
        if (function != 0x06 && address < spoil.stray_before_below)
            frame.insert(frame.begin(), 0x00);
        if (spoil.stray_after)
            frame.push_back(0x00);
        test::Reply reply{{test::Chunk{spoil.late_ms > 0 ? spoil.late_ms : 2, frame}}};
        if (spoil.echo)
            reply.chunks.insert(reply.chunks.begin(), test::Chunk{0, request});
        return reply;
    };
}

// The poll results the status bar showed, in order, and every value a
// "Polling OK" showed under an address that does not hold it.
class PollTrail : public QObject {
public:
    explicit PollTrail(ModbusMasterApp& window) {
        const test::Controls ui = test::ui(window);
        connect(ui.status, &QStatusBar::messageChanged, this,
                [table = ui.table, status = ui.status, this](const QString& text) {
                    if (text != "Polling OK" && !text.startsWith("Error/Timeout"))
                        return;
                    results_ << text;
                    if (text == "Polling OK") {
                        for (int r = 0; r < table->rowCount(); ++r) {
                            const int address = table->item(r, 0)->text().toInt();
                            const QString shown = table->item(r, 1)->text();
                            if (shown != QString::number(held(address)))
                                misplaced_ << QString("%1 shows %2").arg(address).arg(shown);
                        }
                    }
                    // The status bar tells no change when the same text comes again.
                    status->clearMessage();
                });
    }
    QStringList take() { return std::exchange(results_, {}); }
    const QStringList& misplaced() const { return misplaced_; }

private:
    QStringList results_;
    QStringList misplaced_;
};

}  // namespace

class TestPolling : public QObject {
    Q_OBJECT
    std::unique_ptr<test::LibmodbusSlave> slave_;
    std::unique_ptr<ModbusMasterApp> window_;

    void connect_tcp(int port) { test::connect_tcp(*window_, port); }
    void connect_rtu(const std::string& device, int baud) {
        test::set_ports({QString::fromStdString(device)});
        window_->refresh_ports();
        test::ui(*window_).combo_baud->setCurrentText(QString::number(baud));
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
    }
    void poll_once_and_wait() {
        test::poll_once(*window_);
        QTest::qWait(50);  // what it queued for the window delivered
    }
    void set_block(int first, int qty, int scan_ms) {
        test::ui(*window_).spin_reg_start->setValue(first);
        test::ui(*window_).spin_qty->setValue(qty);
        test::ui(*window_).spin_scan->setValue(scan_ms);
    }
    LinkRunner& runner() { return *test::control<LinkRunner>(*window_, "link_runner"); }
    // Until the last poll has ended and what it queued for the window is delivered.
    void wait_for_poll_worker() {
        QTRY_VERIFY(!runner().poll_running());
        QTest::qWait(50);
    }

private slots:
    void initTestCase() {
        test::isolate_settings();
        test::set_ports({});
        slave_ = test::LibmodbusSlave::tcp();
        QVERIFY(slave_->ok());
    }
    void init() {
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
    }
    void cleanup() { window_.reset(); }

    void poll_each_command_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("holding, signed")
            << 0 << 97 << "Signed"
            << QStringList{"97 679 0x02A7", "98 -32768 0x8000", "99 -1 0xFFFF"};
        QTest::newRow("input, binary")
            << 1 << 5 << "Binary"
            << QStringList{"5 0000001111101101 0x03ED", "6 0000001111101110 0x03EE",
                           "7 0000001111101111 0x03EF"};
        QTest::newRow("coils") << 2 << 2 << "Unsigned"
                               << QStringList{"2 0 0x00", "3 1 0x01", "4 0 0x00"};
        QTest::newRow("discrete inputs")
            << 3 << 0 << "Signed" << QStringList{"0 0 0x00", "1 1 0x01", "2 0 0x00"};
    }
    void poll_each_command() {
        QFETCH(int, command);
        QFETCH(int, start);
        QFETCH(QString, format);
        QFETCH(QStringList, rows);
        connect_tcp(slave_->port());
        test::ui(*window_).combo_command->setCurrentIndex(command);
        test::ui(*window_).combo_format->setCurrentText(format);
        test::ui(*window_).spin_reg_start->setValue(start);
        test::ui(*window_).spin_qty->setValue(3);
        test::ui(*window_).spin_scan->setValue(50);
        test::ui(*window_).btn_start_poll->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling active..."));
        QVERIFY(!test::ui(*window_).btn_start_poll->isEnabled());
        QVERIFY(test::ui(*window_).btn_stop_poll->isEnabled());
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QCOMPARE(table_rows(test::ui(*window_).table), rows);

        test::ui(*window_).btn_stop_poll->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling stopped"));
        QVERIFY(test::ui(*window_).btn_start_poll->isEnabled());
        QVERIFY(!test::ui(*window_).btn_stop_poll->isEnabled());
        wait_for_poll_worker();
        const int sent = tx_lines(*window_);
        QTest::qWait(300);
        QCOMPARE(tx_lines(*window_), sent);  // nothing more went out
    }

    void writes_show_in_next_poll_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("poll_command");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("status");
        QTest::newRow("register 0") << 0 << 40 << 0 << 0 << "40 0 0x0000"
                                    << "Wrote 0 to register 40 of Slave 1";
        QTest::newRow("register 1") << 0 << 41 << 1 << 0 << "41 1 0x0001"
                                    << "Wrote 1 to register 41 of Slave 1";
        QTest::newRow("register 65535") << 0 << 42 << 65535 << 0 << "42 65535 0xFFFF"
                                        << "Wrote 65535 to register 42 of Slave 1";
        // The table shows input registers: the text says that a holding register was written.
        QTest::newRow("input registers write a holding register")
            << 1 << 43 << 1234 << 0 << "43 1234 0x04D2"
            << "Wrote 1234 to holding register 43 of Slave 1";
        QTest::newRow("coil off") << 2 << 30 << 0 << 2 << "30 0 0x00"
                                  << "Wrote 0 to coil 30 of Slave 1";
        QTest::newRow("coil on with 1") << 2 << 31 << 1 << 2 << "31 1 0x01"
                                        << "Wrote 1 to coil 31 of Slave 1";
        QTest::newRow("coil on with 65535") << 2 << 32 << 65535 << 2 << "32 1 0x01"
                                            << "Wrote 1 to coil 32 of Slave 1";
        QTest::newRow("discrete inputs write a coil") << 3 << 34 << 7 << 2 << "34 1 0x01"
                                                      << "Wrote 1 to coil 34 of Slave 1";
    }
    void writes_show_in_next_poll() {
        QFETCH(int, command);
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(int, poll_command);
        QFETCH(QString, shown);
        QFETCH(QString, status);
        connect_tcp(slave_->port());
        test::ui(*window_).combo_command->setCurrentIndex(command);
        test::ui(*window_).spin_write_addr->setValue(address);
        test::ui(*window_).line_write_val->setText(QString::number(value));
        test::ui(*window_).btn_write->click();
        QTRY_COMPARE(tx_lines(*window_), 1);
        QTRY_COMPARE(runner().writes_pending(), 0);  // deleted once done
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), status);
        test::ui(*window_).combo_command->setCurrentIndex(poll_command);
        test::ui(*window_).spin_reg_start->setValue(address);
        test::ui(*window_).spin_qty->setValue(1);
        poll_once_and_wait();
        QCOMPARE(table_rows(test::ui(*window_).table), QStringList{shown});
    }

    // A float and an Int32 written in each order with one Write Multiple
    // Registers, as the slave stores them (read back under Unsigned), and
    // shown again under their format and order.
    void wide_value_written_in_each_order_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // the two registers, as Unsigned shows them
        QTest::addColumn<QString>("shown");   // the value's row, formatted and hex
        // 400.0 is 0x43C80000; -123456789 is 0xF8A432EB.
        const struct {
            const char* order;
            const char* float_stored;
            const char* int_stored;
        } orders[] = {
            {"ABCD", "17352 0", "63652 13035"},
            {"CDAB", "0 17352", "13035 63652"},
            {"BADC", "51267 0", "42232 60210"},
            {"DCBA", "0 51267", "60210 42232"},
        };
        for (const auto& o : orders) {
            QTest::addRow("Float32 %s", o.order)
                << "Float32" << o.order << "400" << o.float_stored << "400.0 0x43C80000";
            QTest::addRow("Int32 %s", o.order)
                << "Int32" << o.order << "-123456789" << o.int_stored << "-123456789 0xF8A432EB";
        }
    }
    void wide_value_written_in_each_order() {
        QFETCH(QString, format);
        QFETCH(QString, order);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        connect_tcp(slave_->port());
        test::ui(*window_).combo_format->setCurrentText(format);
        test::ui(*window_).combo_order->setCurrentText(order);
        test::ui(*window_).spin_write_addr->setValue(60);
        test::ui(*window_).line_write_val->setText(typed);
        QVERIFY(test::ui(*window_).lbl_write_problem->text().isEmpty());
        test::ui(*window_).btn_write->click();
        QTRY_COMPARE(runner().writes_pending(), 0);
        QTRY_VERIFY(test::ui(*window_).status->currentMessage().startsWith("Wrote "));
        const QString value = format == "Float32" ? "400.0" : typed;
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 "Wrote " + value + " to register 60 of Slave 1");
        // One Write Multiple Registers: 0x10, address 60, 2 registers, 4 bytes.
        QVERIFY(test::ui(*window_).text_log->plain_text().contains(" 01 10 00 3C 00 02 04 "));

        test::ui(*window_).spin_reg_start->setValue(60);
        test::ui(*window_).spin_qty->setValue(2);
        test::ui(*window_).combo_format->setCurrentText("Unsigned");
        poll_once_and_wait();
        QCOMPARE(test::ui(*window_).table->item(0, 1)->text() + " " +
                     test::ui(*window_).table->item(1, 1)->text(),
                 stored);
        test::ui(*window_).combo_format->setCurrentText(format);
        poll_once_and_wait();
        QCOMPARE(test::ui(*window_).table->item(0, 1)->text() + " " +
                     test::ui(*window_).table->item(0, 2)->text(),
                 shown);
        QCOMPARE(test::ui(*window_).table->item(1, 1)->text(), QString("part of 60"));
        QCOMPARE(test::ui(*window_).table->item(1, 2)->text(), QString());
        test::ui(*window_).btn_disconnect->click();
    }

    // Registers grouped from the start address as the format takes them; the
    // group that Qty cuts short shows its hex alone. holding[i] = 7 i.
    void wide_format_groups_in_the_table() {
        connect_tcp(slave_->port());
        test::ui(*window_).combo_format->setCurrentText("Int32");
        test::ui(*window_).spin_reg_start->setValue(0);
        test::ui(*window_).spin_qty->setValue(5);
        poll_once_and_wait();
        QCOMPARE(table_rows(test::ui(*window_).table),
                 (QStringList{"0 7 0x00000007", "1 part of 0 ", "2 917525 0x000E0015",
                              "3 part of 2 ", "4  0x001C"}));
        // A new order shows from the next update on.
        test::ui(*window_).combo_order->setCurrentText("CDAB");
        QCOMPARE(test::ui(*window_).table->item(0, 1)->text(), QString("7"));
        poll_once_and_wait();
        QCOMPARE(test::ui(*window_).table->item(0, 1)->text(), QString("458752"));  // 0x00070000
        test::ui(*window_).btn_disconnect->click();
    }

    // Every write's outcome in the status bar: refused by the slave, refused in
    // the field (nothing sent), and waiting for a slow slave.
    void write_outcomes() {
        connect_tcp(slave_->port());
        QStringList shown;
        connect(test::ui(*window_).status, &QStatusBar::messageChanged, this,
                [&shown](const QString& text) { shown << text; });
        // 124 is the map's last register: a Float32 there reaches past it.
        test::ui(*window_).combo_format->setCurrentText("Float32");
        test::ui(*window_).spin_write_addr->setValue(124);
        test::ui(*window_).line_write_val->setText("1.5");
        test::ui(*window_).btn_write->click();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(),
                     QString("Write to Slave 1 failed: Modbus exception 2 (Illegal Data Address)"));
        QCOMPARE(shown.first(), QString("Writing 1.5 to register 124 of Slave 1..."));

        // Text that is no value of the format: said beside the field, nothing sent.
        const int sent = tx_lines(*window_);
        test::ui(*window_).line_write_val->setText("1,5");
        QVERIFY(test::ui(*window_).lbl_write_problem->text().contains("point"));
        test::ui(*window_).combo_format->setCurrentText("Unsigned");
        test::ui(*window_).line_write_val->setText("70000");
        QVERIFY(test::ui(*window_).lbl_write_problem->text().contains("0 to 65535"));
        test::ui(*window_).btn_write->click();
        QTest::qWait(200);
        QCOMPARE(tx_lines(*window_), sent);
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Write to Slave 1 failed: Modbus exception 2 (Illegal Data Address)"));
        test::ui(*window_).line_write_val->setText("7");
        QVERIFY(test::ui(*window_).lbl_write_problem->text().isEmpty());
        test::ui(*window_).btn_disconnect->click();

        // A write behind a slow slave says that it waits, then what came of it.
        TimedSlave timed(400);
        connect_tcp(timed.responder->port());
        shown.clear();
        test::ui(*window_).spin_write_addr->setValue(0);
        test::ui(*window_).btn_write->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Writing 7 to register 0 of Slave 1..."));
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(),
                     QString("Wrote 7 to register 0 of Slave 1"));
        QCOMPARE(shown.size(), 2);
    }

    // A PLC's register number typed for the protocol address: the exception
    // it gets says what it may mean.
    void plc_register_hint() {
        connect_tcp(slave_->port());
        test::ui(*window_).spin_reg_start->setValue(40001);
        test::ui(*window_).spin_qty->setValue(2);
        poll_once_and_wait();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Error/Timeout on Slave 1: Modbus exception 2 (Illegal Data Address) "
                         "(PLC register 40001 is protocol address 0)"));
    }

    void two_quick_writes_go_in_click_order() {
        TimedSlave timed(30);
        connect_tcp(timed.responder->port());
        for (int value : {111, 222, 333}) {
            test::ui(*window_).line_write_val->setText(QString::number(value));
            test::ui(*window_).btn_write->click();
        }
        QTRY_COMPARE(int(timed.responder->requests().size()), 3);
        QStringList values;
        for (const auto& request : timed.responder->requests()) {
            values << QString::number((request[10] << 8) | request[11]);
        }
        QCOMPARE(values, (QStringList{"111", "222", "333"}));
    }

    void address_outside_map() {
        connect_tcp(slave_->port());
        test::ui(*window_).spin_reg_start->setValue(500);
        test::ui(*window_).spin_qty->setValue(3);
        poll_once_and_wait();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Error/Timeout on Slave 1: Modbus exception 2 (Illegal Data Address)"));
        QCOMPARE(table_rows(test::ui(*window_).table),
                 (QStringList{"500 --- ---", "501 --- ---", "502 --- ---"}));
    }

    // Qty is read when the result arrives, not when the request went out.
    void rows_follow_qty_at_update() {
        connect_tcp(slave_->port());
        test::ui(*window_).spin_qty->setValue(2);
        window_->poll_data();
        test::ui(*window_).spin_qty->setValue(4);
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QCOMPARE(table_rows(test::ui(*window_).table),
                 (QStringList{"0 0 0x0000", "1 7 0x0007", "2 --- ---", "3 --- ---"}));
    }

    // A slave slower than the Scan interval: ticks in between are dropped, never queued.
    void slow_slave_lowers_the_rate() {
        TimedSlave timed(250);
        connect_tcp(timed.responder->port());
        test::ui(*window_).spin_scan->setValue(100);
        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(2200);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const std::vector<int> gaps = timed.gaps_ms();
        // At most one request per answer of 250 ms fits in 2.2 s; queued ticks would add more.
        QVERIFY2(gaps.size() >= 2 && gaps.size() <= 8, qPrintable(QString::number(gaps.size())));
        for (int gap : gaps) {
            // The next request starts only after the answer (250 ms), and waits for the
            // next tick, not for anything as long as the 1 s time-out.
            QVERIFY2(gap >= 250 && gap < 1000, qPrintable(QString("gap %1 ms").arg(gap)));
        }
    }

    void silent_slave_one_request_at_a_time() {
        TimedSlave timed(-1);
        connect_tcp(timed.responder->port());
        test::ui(*window_).spin_scan->setValue(100);
        QStringList texts;
        // The status bar tells no change when the same text comes again: clear it after each.
        connect(test::ui(*window_).status, &QStatusBar::messageChanged, this,
                [&](const QString& t) {
                    if (t.isEmpty())
                        return;
                    texts << t;
                    test::ui(*window_).status->clearMessage();
                });
        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(2600);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const int requests = int(timed.responder->requests().size());
        // Each request waits its 1 s time-out before the next may start: at most 3 in 2.6 s.
        QVERIFY2(requests >= 1 && requests <= 3, qPrintable(QString::number(requests)));
        // The slave stamps a request when its thread gets to it, which may be
        // late; a gap of a tick (100 ms) is what would be wrong.
        for (int gap : timed.gaps_ms())
            QVERIFY2(gap >= 900, qPrintable(QString("gap %1 ms").arg(gap)));
        QCOMPARE(int(texts.count("Error/Timeout on Slave 1: no response within 1000 ms")),
                 requests);
        QCOMPARE(tx_lines(*window_), requests);
        QCOMPARE(table_rows(test::ui(*window_).table).first(), QString("0 --- ---"));
    }

    // Disconnecting cuts a request to a silent slave short; the request ends
    // without a text of its own: the status stays "Disconnected".
    void disconnect_during_request() {
        TimedSlave timed(-1);
        connect_tcp(timed.responder->port());
        QStringList texts;
        connect(test::ui(*window_).status, &QStatusBar::messageChanged, this,
                [&](const QString& t) { texts << t; });
        window_->poll_data();
        QTRY_COMPARE(int(timed.responder->requests().size()), 1);
        QElapsedTimer took;
        took.start();
        test::ui(*window_).btn_disconnect->click();
        // The disconnect did not wait for the 1 s time-out of the request.
        QVERIFY(took.elapsed() < 900);
        QTRY_VERIFY(!runner().poll_running());
        // The request ended before its own 1 s time-out: it was cut short.
        QVERIFY(took.elapsed() < 900);
        QTest::qWait(100);  // what the worker queued is delivered
        QCOMPARE(texts.last(), QString("Disconnected"));
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Disconnected"));
        QVERIFY(!test::ui(*window_).btn_start_poll->isEnabled());
        QVERIFY(!test::ui(*window_).btn_stop_poll->isEnabled());
    }

    // Writes clicked while polling at a short scan take turns with the polls on
    // the one link: the slave never sees a request while it is still busy with
    // one (RTU paced at the baud rate), every write reaches it, and every value
    // shown is the one its address holds.
    void polls_and_writes_share_the_link_data() {
        QTest::addColumn<test::Transport>("transport");
        QTest::newRow("rtu") << test::Transport::rtu;
        QTest::newRow("tcp") << test::Transport::tcp;
    }
    void polls_and_writes_share_the_link() {
        QFETCH(test::Transport, transport);
        const bool rtu = transport == test::Transport::rtu;
        std::unique_ptr<test::Responder> responder;
        if (rtu) {
            auto serial = std::make_unique<test::RtuResponder>(sharing_slave(true));
            serial->pace(19200);
            connect_rtu(serial->device(), 19200);
            responder = std::move(serial);
        } else {
            auto tcp = std::make_unique<test::TcpResponder>(sharing_slave(false));
            connect_tcp(tcp->port());
            responder = std::move(tcp);
        }
        const int first = 100;
        set_block(first, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        int clicks = 0;
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 3000) {
            const int address = first + clicks % 10;
            test::ui(*window_).spin_write_addr->setValue(address);
            test::ui(*window_).line_write_val->setText(QString::number(held(address)));
            test::ui(*window_).btn_write->click();
            ++clicks;
            QTest::qWait(30);
        }
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        QTRY_COMPARE(runner().writes_pending(), 0);

        QCOMPARE(responder->overlaps(), 0);
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        const int updates = int(trail.take().count("Polling OK"));
        QVERIFY2(updates >= 10, qPrintable(QString("%1 polls shown").arg(updates)));
        int writes = 0;
        for (const test::Bytes& request : responder->requests()) {
            const std::size_t at = rtu ? 1 : 7;
            if (request[at] != 0x06)
                continue;
            const int address = (request[at + 1] << 8) | request[at + 2];
            QCOMPARE((request[at + 3] << 8) | request[at + 4], int(held(address)));
            ++writes;
        }
        QCOMPARE(writes, clicks);
        test::ui(*window_).btn_disconnect->click();
    }

    // At 9600 baud and Scan 10 ms a stray 00 ahead of every answer spoils each
    // poll of the first block. The master must read each spoilt answer to its
    // end before it asks again, so the slave never sees a request while it is
    // sending; once the user moves to a healthy block, every poll after the one
    // under way shows the values of its own addresses.
    void stray_byte_before_rtu_answers() {
        test::RtuResponder serial(sharing_slave(true, Spoil{.stray_before_below = 200}));
        serial.pace(9600);
        connect_rtu(serial.device(), 9600);
        set_block(100, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(1500);
        const QStringList spoilt = trail.take();
        test::ui(*window_).spin_reg_start->setValue(200);
        QTest::qWait(1500);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        QStringList healthy = trail.take();

        QCOMPARE(serial.overlaps(), 0);
        QVERIFY2(spoilt.size() >= 2, qPrintable(spoilt.join(" | ")));
        QCOMPARE(spoilt.count("Polling OK"), 0);
        if (!healthy.isEmpty() && healthy.first() != "Polling OK")
            healthy.removeFirst();  // the poll of the old block that was under way
        // About 24 polls in a plain build; with a settle of 250 ms after each
        // there would be at most 5, so fewer under a sanitizer still tell.
        QVERIFY2(healthy.size() >= 7, qPrintable(healthy.join(" | ")));
        QCOMPARE(healthy.count("Polling OK"), healthy.size());
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        QCOMPARE(table_rows(test::ui(*window_).table).first(),
                 QString("200 1403 0x057B"));  // held(200)
        test::ui(*window_).btn_disconnect->click();
    }

    // A slave that answers 1.4 s after each request, later than the time-out,
    // while the user moves from one block to another: no late answer may show,
    // under any address; every poll is a time-out.
    void late_rtu_slave_shows_no_values() {
        test::RtuResponder serial(sharing_slave(true, Spoil{.late_ms = 1400}));
        connect_rtu(serial.device(), 19200);
        set_block(0, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(3500);
        test::ui(*window_).spin_reg_start->setValue(50);
        QTest::qWait(3500);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const QStringList results = trail.take();

        QVERIFY2(results.size() >= 2, qPrintable(results.join(" | ")));
        QCOMPARE(results.count("Polling OK"), 0);
        for (const QString& result : results)
            QVERIFY2(result.startsWith("Error/Timeout on Slave 1: no response within 1000 ms"),
                     qPrintable(result));
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        QCOMPARE(serial.overlaps(), 0);
        test::ui(*window_).btn_disconnect->click();
    }

    // A stray 00 right after every RTU answer, in the same burst: the frame of
    // the announced length is the answer; values show, and polling goes on.
    void stray_byte_after_rtu_answers() {
        test::RtuResponder serial(sharing_slave(true, Spoil{.stray_after = true}));
        connect_rtu(serial.device(), 19200);
        set_block(100, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(2000);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const QStringList results = trail.take();

        QVERIFY2(results.size() >= 4, qPrintable(results.join(" | ")));
        QCOMPARE(results.count("Polling OK"), results.size());
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        QCOMPARE(serial.overlaps(), 0);
        test::ui(*window_).btn_disconnect->click();
    }

    // An adapter that hands each request back before the answer: the values
    // are right, and a Write reaches the slave and is confirmed.
    void echoing_rtu_line() {
        test::RtuResponder serial(sharing_slave(true, Spoil{.echo = true}));
        connect_rtu(serial.device(), 19200);
        set_block(100, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(1000);
        test::ui(*window_).spin_write_addr->setValue(5);
        test::ui(*window_).line_write_val->setText(QString::number(1234));
        test::ui(*window_).btn_write->click();
        QTest::qWait(1000);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const QStringList results = trail.take();

        QVERIFY2(results.size() >= 10, qPrintable(results.join(" | ")));
        QCOMPARE(results.count("Polling OK"), results.size());
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        const test::Bytes write{1, 0x06, 0x00, 0x05, 0x04, 0xD2};
        int writes = 0;
        for (const test::Bytes& request : serial.requests())
            writes += std::equal(write.begin(), write.end(), request.begin()) ? 1 : 0;
        QCOMPARE(writes, 1);
        test::ui(*window_).btn_disconnect->click();
    }

    // The USB adapter pulled out while polling, and plugged in again under the
    // same name (the socat pair removed and made again, with the slave behind
    // it): the gone text, then values again without a press, and no busy loop
    // while it is away.
    void pulled_adapter_comes_back() {
#ifdef _WIN32
        QSKIP(
            "the adapter is a socat pair on the Linux side, which a Windows test cannot "
            "take away and bring back");
#else
        test::TempDir dir;
        QVERIFY(dir.ok());
        const std::string ours = dir.file("ttyUSB0");
        const std::string theirs = dir.file("slave");
        std::unique_ptr<test::Process> socat;
        std::unique_ptr<test::Process> slave;
        auto plug_in = [&] {
            socat = std::make_unique<test::Process>();
            slave = std::make_unique<test::Process>();
            QVERIFY(socat->start("socat",
                                 {"pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs}));
            QTRY_VERIFY(std::filesystem::exists(ours) && std::filesystem::exists(theirs));
            QVERIFY(slave->start(KORVANE_TEST_SLAVE, {"rtu", theirs, "0"}));
            QVERIFY(slave->wait_for_output("READY", 5000));
        };
        auto pull_out = [&] {
            slave->terminate();
            slave->wait_for_finished(2000);
            socat->terminate();
            socat->wait_for_finished(2000);
        };
        plug_in();
        connect_rtu(ours, 115200);
        set_block(0, 2, 100);
        test::ui(*window_).btn_start_poll->click();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));

        pull_out();
        const QString gone = QString::fromStdString(ours) + " is gone (unplugged?): ";
        QTRY_VERIFY2(test::ui(*window_).status->currentMessage().startsWith(
                         "Connection Failure or Timeout: " + gone),
                     qPrintable(test::ui(*window_).status->currentMessage()));
        // Away for 2 s: each poll tries once to open the port, and no more.
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto away_since = std::chrono::steady_clock::now();
        QTest::qWait(2000);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto cpu_us = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
                   u.ru_stime.tv_usec;
        };
        const double away_us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - away_since)
                .count();
        const double share = (cpu_us(after) - cpu_us(before)) / away_us;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers make every poll's thread and try dearer; a busy loop
        // would still take a whole core.
        constexpr double most = 0.30;
#else
        constexpr double most = 0.05;
#endif
        QVERIFY2(share < most, qPrintable(QString("%1 % of a core").arg(share * 100)));
        QVERIFY2(test::ui(*window_).status->currentMessage().startsWith(
                     "Connection Failure or Timeout: " + gone),
                 qPrintable(test::ui(*window_).status->currentMessage()));

        plug_in();
        QTRY_COMPARE_WITH_TIMEOUT(test::ui(*window_).status->currentMessage(),
                                  QString("Polling OK"), 2000);

        // Gone again: Disconnect returns at once, whatever the poll under way does.
        pull_out();
        QTRY_VERIFY2(test::ui(*window_).status->currentMessage().startsWith(
                         "Connection Failure or Timeout: " + gone),
                     qPrintable(test::ui(*window_).status->currentMessage()));
        QElapsedTimer took;
        took.start();
        test::ui(*window_).btn_disconnect->click();
        QVERIFY2(took.elapsed() < 900, qPrintable(QString("%1 ms").arg(took.elapsed())));
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Disconnected"));
#endif
    }

    // A stray 00 after every TCP answer costs no poll: it is read and dropped
    // before the next request goes.
    void stray_byte_after_tcp_answers() {
        test::TcpResponder tcp(sharing_slave(false, Spoil{.stray_after = true}));
        connect_tcp(tcp.port());
        set_block(100, 10, 10);
        PollTrail trail(*window_);

        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(1500);
        test::ui(*window_).btn_stop_poll->click();
        wait_for_poll_worker();
        const QStringList results = trail.take();

        QVERIFY2(results.size() >= 10, qPrintable(results.join(" | ")));
        QCOMPARE(results.count("Polling OK"), results.size());
        QVERIFY2(trail.misplaced().isEmpty(), qPrintable(trail.misplaced().join(", ")));
        QCOMPARE(int(tcp.requests().size()), results.size());
        QCOMPARE(tcp.connections(), 1);
        test::ui(*window_).btn_disconnect->click();
    }

    // Devices close a Modbus TCP connection that carried nothing for a while;
    // the Write clicked after that must still reach the slave.
    void write_after_idle_hang_up_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed") << false;
        QTest::newRow("reset") << true;
    }
    void write_after_idle_hang_up() {
        QFETCH(bool, reset);
        test::TcpResponder tcp(sharing_slave(false));
        tcp.hang_up_when_idle(200, reset);
        connect_tcp(tcp.port());
        QTest::qWait(500);  // the slave has hung up by now

        test::ui(*window_).spin_write_addr->setValue(5);
        test::ui(*window_).line_write_val->setText(QString::number(1234));
        test::ui(*window_).btn_write->click();
        QTRY_COMPARE(runner().writes_pending(), 0);

        const std::vector<test::Bytes> requests = tcp.requests();
        QCOMPARE(int(requests.size()), 1);
        const test::Bytes& write = requests.front();
        QCOMPARE(test::Bytes(write.begin() + 7, write.end()),
                 (test::Bytes{0x06, 0x00, 0x05, 0x04, 0xD2}));
        QCOMPARE(tcp.connections(), 2);
        const QStringList log = test::ui(*window_).text_log->plain_text().split('\n');
        QVERIFY2(log.last().contains("] RX: ") && log.last().endsWith("06 00 05 04 D2"),
                 qPrintable(log.last()));
        test::ui(*window_).btn_disconnect->click();
    }

    // A worker keeps the client it was given; the window's replacement does not end it.
    void worker_holds_its_client() {
        TimedSlave timed(300);
        connect_tcp(timed.responder->port());
        std::weak_ptr<ModbusClient> first = test::WindowProbe::client(*window_);
        test::ui(*window_).spin_qty->setValue(2);
        window_->poll_data();
        QTRY_COMPARE(int(timed.responder->requests().size()), 1);
        test::WindowProbe::client(*window_).reset();  // as if the window had moved on
        QVERIFY(!first.expired());
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QTRY_VERIFY(first.expired());
    }
};

QTEST_MAIN(TestPolling)
#include "tst_polling.moc"
