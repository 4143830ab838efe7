// Host names through the real resolver, served by a name server of the test's
// own on loopback that answers slowly or not at all: Connect waits no longer
// than the lookup's budget, and the program ends at once after a lookup was
// left behind or while a poll reconnects.
#include <unistd.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QUuid>
#include <QtTest>
#include <memory>

#include "child_process.h"
#include "name_server_posix.h"
#include "peers.h"
#include "responder.h"
#include "window_support.h"
#include "wire.h"

using namespace std::chrono_literals;
using namespace korvane;

namespace {

const std::string name_server = "127.0.53.1";
const QString host = "plc.korvane.test";
std::string namespace_failure;  // why the resolver could not be our own

std::string instance_key() {
    return "KorvaneNameTest_" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// A holding-register answer to a Modbus TCP request, all zeros.
test::Bytes zeros_for(const test::Bytes& request) {
    const int count = request.size() >= 12 ? (request[10] << 8 | request[11]) : 0;
    test::Bytes pdu(2 + std::size_t(2 * count), 0);
    pdu[0] = request.size() > 7 ? request[7] : std::uint8_t(3);
    pdu[1] = std::uint8_t(2 * count);
    return test::mbap(test::transaction_id_of(request), 1, pdu);
}

}  // namespace

class TestNameLookup : public QObject {
    Q_OBJECT

    void need_private_resolver() {
        if (::geteuid() != 0)
            QSKIP("needs root, for a mount namespace with a resolver of its own");
        QVERIFY2(namespace_failure.empty(), namespace_failure.c_str());
    }

private slots:
    void initTestCase() { test::isolate_settings(); }

    // Connect runs on the GUI thread: the window is frozen while it runs, for
    // the lookup's budget and no more (the resolver itself would wait 10 s).
    // A lookup answered within the budget leaves the connection its time.
    void connect_by_name_data() {
        QTest::addColumn<int>("answer_after_ms");  // -1: never
        QTest::addColumn<QString>("status");
        QTest::newRow("silent name server")
            << -1
            << "Connection exception: name lookup for " + host + " did not finish within 1000 ms";
        QTest::newRow("slow name server") << 600 << "Connected to " + host + ":%1";
    }
    void connect_by_name() {
        need_private_resolver();
        QFETCH(int, answer_after_ms);
        QFETCH(QString, status);
        const auto slave = test::LibmodbusSlave::tcp();
        QVERIFY(slave->ok());
        const test::LoopbackNameServer server(
            name_server, std::chrono::milliseconds(std::max(answer_after_ms, 0)),
            answer_after_ms < 0 ? std::vector<std::string>{}
                                : std::vector<std::string>{"127.0.0.1"});
        QVERIFY(server.ok());
        test::set_ports({});
        ModbusMasterApp window;
        window.show();
        test::ui(window).combo_protocol->setCurrentText("Modbus TCP");
        test::ui(window).line_ip->setText(host);
        test::ui(window).spin_tcp_port->setValue(slave->port());
        QElapsedTimer frozen;
        frozen.start();
        test::ui(window).btn_connect->click();
        const qint64 ms = frozen.elapsed();
        qInfo("Connect took %lld ms", ms);
        if (status.contains("%1"))
            status = status.arg(slave->port());
        QCOMPARE(test::ui(window).status->currentMessage(), status);
        QVERIFY(server.queries() > 0);
        // The budget and the thread's start, not the resolver's 5 s a try.
        QVERIFY2(ms < 2200, qPrintable(QString("Connect took %1 ms").arg(ms)));
        if (answer_after_ms >= 0)
            QVERIFY2(ms >= answer_after_ms, qPrintable(QString("Connect took %1 ms").arg(ms)));
    }

    // The lookup that did not finish is still waiting on the resolver when
    // the window closes: the program ends anyway, at once and cleanly.
    void exit_after_a_lookup_left_behind() {
        need_private_resolver();
        const test::LoopbackNameServer silent(name_server, 0ms, {});
        QVERIFY(silent.ok());
        test::Process program;
        QVERIFY(program.start(KORVANE_EXIT_PROBE,
                              {host.toStdString(), "1502", instance_key(), "failed-connect"}));
        QVERIFY2(program.wait_for_output("CONNECT FAILED", 10000), program.output().c_str());
        QElapsedTimer took;
        took.start();
        QVERIFY2(program.wait_for_output("ENDED", 5000), program.output().c_str());
        const qint64 ms = took.elapsed();
        QVERIFY(program.wait_for_finished(5000));
        qInfo("the window's run ended %lld ms after it closed", ms);
        QCOMPARE(program.exit_code(), 0);
        // Well before the resolver gives up (10 s).
        QVERIFY2(ms < 900, qPrintable(QString("exit took %1 ms").arg(ms)));
    }

    // The slave hangs up and its port stops accepting: the next poll
    // reconnects (to the address found at Connect) and waits for a
    // connection. Closing the window then ends the program at once.
    void exit_while_a_poll_reconnects() {
        need_private_resolver();
        const test::LoopbackNameServer server(name_server, 0ms, {"127.0.0.1"});
        QVERIFY(server.ok());
        auto slave = std::make_unique<test::TcpResponder>([](int, const test::Bytes& request) {
            test::Reply reply{{test::Chunk{0, zeros_for(request)}}};
            reply.close_connection = true;
            return reply;
        });
        const int port = slave->port();
        test::Process program;
        QVERIFY(program.start(KORVANE_EXIT_PROBE, {host.toStdString(), std::to_string(port),
                                                   instance_key(), "reconnecting"}));
        QVERIFY2(program.wait_for_output("ANSWERED", 10000), program.output().c_str());
        slave.reset();
        const test::StalledListener stalled("127.0.0.1", port);
        QVERIFY2(program.wait_for_output("CLOSING", 5000), program.output().c_str());
        QElapsedTimer took;
        took.start();
        QVERIFY2(program.wait_for_output("ENDED", 5000), program.output().c_str());
        const qint64 ms = took.elapsed();
        QVERIFY(program.wait_for_finished(5000));
        qInfo("the window's run ended %lld ms after it closed", ms);
        QCOMPARE(program.exit_code(), 0);
        // The reconnect had more than 900 ms of its second left.
        QVERIFY2(ms < 900, qPrintable(QString("exit took %1 ms").arg(ms)));
        QVERIFY(server.queries() > 0);
    }
};

int main(int argc, char** argv) {
    // Before any thread: the namespace is the calling thread's, and what it starts.
    if (::geteuid() == 0)
        namespace_failure = test::use_private_name_server(name_server);
    QApplication app(argc, argv);
    TestNameLookup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_name_lookup.moc"
