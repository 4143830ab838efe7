// The window's wide formats against the demo slave, a slave of ours whose
// registers hold known values in each word order: the value shown in each
// order, as the table shows it, within a float's own precision (the shortest
// text that reads back to the value).
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QtTest>

#include "peers.h"
#include "window_steps.h"

using namespace korvane;

class TestDemoValues : public QObject {
    Q_OBJECT
    test::Process slave_;
    int port_ = 0;
    std::unique_ptr<ModbusMasterApp> window_;

    void poll_once() { test::poll_once(*window_); }

private slots:
    void initTestCase() {
        test::isolate_settings();
        test::set_ports({});
        port_ = test::start_demo_slave(slave_, KORVANE_DEMO_SLAVE, {"--port", "0"});
        QVERIFY(port_ > 0);
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
        test::connect_tcp(*window_, port_);
    }
    void cleanupTestCase() {
        window_.reset();
        slave_.terminate();
        slave_.wait_for_finished(3000);
    }

    // The demo slave keeps each value in the four orders, one after the other.
    void known_values_in_each_order_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("first");  // of the value in ABCD; the other orders follow
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hex");
        QTest::newRow("Int64") << "Int64" << 64 << "72623859790382856"
                               << "0x0102030405060708";
        QTest::newRow("Float64") << "Float64" << 80 << "3.141592653589793"
                                 << "0x400921FB54442D18";
        QTest::newRow("Float32") << "Float32" << 100 << "400.0"
                                 << "0x43C80000";
        QTest::newRow("Int32") << "Int32" << 108 << "-123456789"
                               << "0xF8A432EB";
    }
    void known_values_in_each_order() {
        QFETCH(QString, format);
        QFETCH(int, first);
        QFETCH(QString, shown);
        QFETCH(QString, hex);
        test::ui(*window_).combo_format->setCurrentText(format);
        const int size = format.endsWith("64") ? 4 : 2;
        const QStringList orders{"ABCD", "CDAB", "BADC", "DCBA"};
        for (int k = 0; k < orders.size(); ++k) {
            test::ui(*window_).combo_order->setCurrentText(orders[k]);
            test::ui(*window_).spin_reg_start->setValue(first + k * size);
            test::ui(*window_).spin_qty->setValue(size);
            poll_once();
            QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
            QTableWidget* table = test::ui(*window_).table;
            QCOMPARE(table->item(0, 1)->text() + " " + table->item(0, 2)->text() + " " + orders[k],
                     shown + " " + hex + " " + orders[k]);
            for (int row = 1; row < size; ++row)
                QCOMPARE(table->item(row, 1)->text(), QString("part of %1").arg(first + k * size));
        }
    }

    // Text, two characters a register, high byte first.
    void text_in_ascii() {
        test::ui(*window_).combo_format->setCurrentText("ASCII");
        test::ui(*window_).combo_order->setCurrentText("ABCD");
        test::ui(*window_).spin_reg_start->setValue(116);
        test::ui(*window_).spin_qty->setValue(8);
        poll_once();
        QString text;
        for (int row = 0; row < 8; ++row)
            text += test::ui(*window_).table->item(row, 1)->text();
        QCOMPARE(text, QString("Korvane demo 1.0"));
    }
};

QTEST_MAIN(TestDemoValues)
#include "tst_demo_values.moc"
