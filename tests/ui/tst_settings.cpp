// The choices that survive between runs, in a throw-away settings store.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "peers.h"
#include "window_support.h"

using namespace korvane;

namespace {

// Runs the real main window against an isolated settings store and checks what it reads at start
// and writes at close. A test seeds the store, or lets one window write it, then builds a
// ModbusMasterApp and compares its controls as a single '|'-joined text. A second window in the
// same test plays the next run of the program. The tests share the store and the list of ports, so
// init() resets both before a test or data row begins. Whatever a window is to load must be in
// place before it is constructed.
QSettings store() {
    // QSettings cannot be copied, so it is built straight into the caller's object; returning a
    // named local would not compile. A temporary from this call writes its pending changes when
    // the statement ends.
    return QSettings(QStringLiteral("Ostrevan"), QStringLiteral("Korvane"));
}

// Every remembered control, in the order of the keys.
QString controls(ModbusMasterApp& w) {
    // The position in this list, counted from 0, is what stored_values_data() uses to name a
    // field: 8 is the quantity, 14 the log limit. Inserting a control in the middle shifts the
    // later positions, so as_built and those indexes must change with it.
    return QStringList{test::ui(w).combo_protocol->currentText(),
                       test::ui(w).combo_ports->currentText(),
                       test::ui(w).combo_baud->currentText(),
                       test::ui(w).line_ip->text(),
                       QString::number(test::ui(w).spin_tcp_port->value()),
                       QString::number(test::ui(w).spin_slave->value()),
                       QString::number(test::ui(w).spin_scan->value()),
                       QString::number(test::ui(w).spin_reg_start->value()),
                       QString::number(test::ui(w).spin_qty->value()),
                       QString::number(test::ui(w).combo_command->currentIndex()),
                       test::ui(w).combo_format->currentText(),
                       test::ui(w).combo_order->currentText(),
                       QString::number(test::ui(w).spin_timeout->value()),
                       test::control<QComboBox>(w, "combo_span")->currentText(),
                       QString::number(test::ui(w).spin_log_keep->value())}
        .join('|');
}

// What controls() gives with an empty store and the ports of init(). It is also the expected
// result wherever a stored value is refused.
const QString as_built =
    "Modbus RTU|/dev/ttyS0|9600|127.0.0.1|502|1|1000|0|10|0|Unsigned|ABCD|1000|1 minute|100000";

}  // namespace

// QtTest runs initTestCase() once, then init() before a test function or one of its data rows. A
// slot ending in _data supplies the rows of the slot it is named after.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // The isolation has to come before init(), which clears whatever store the names lead to.
    void initTestCase() {
        test::isolate_settings();
#ifdef _WIN32
        // The user's registry, as the program keeps them (in the runner's wine prefix).
        QCOMPARE(store().fileName(), QString("\\HKEY_CURRENT_USER\\Software\\Ostrevan\\Korvane"));
#else
        // A failure here ends the run before a test starts, so init() does not get to clear a
        // store outside the test folder.
        QVERIFY2(store().fileName().contains(".qttest"), qPrintable(store().fileName()));
#endif
    }
    // Also runs between the rows of a data-driven test, so a key stored for one row cannot leak
    // into the next. A test that sets its own ports does so after this, and the next call puts
    // these three back.
    void init() {
        store().clear();
        test::set_ports({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"});
    }

    // A save that the store cannot write is said at close, with the system's
    // reason after the colon; once it can, nothing is said and it is saved.
    void a_save_that_fails_is_told_at_close() {
#ifdef _WIN32
        QSKIP("the registry keeps the settings: no folder to spoil");
#else
        // In a folder of this test's own, so that no other test program's
        // settings meet the spoilt folder; the store's own place afterwards.
        struct OwnPlace {
            // As a member it is deleted only after the destructor body has run, so the settings
            // path already points elsewhere when the folder goes.
            QTemporaryDir dir;
            // The initializer runs ahead of the constructor body, so this still sees the old
            // place. From base/Ostrevan/file, the first path() gives base/Ostrevan and the second
            // gives base, which is what setPath() takes.
            const QString before = QFileInfo(QFileInfo(store().fileName()).path()).path();
            OwnPlace() {
                // setPath() affects only QSettings objects made afterwards. That suits store(),
                // which makes a new one per call, and the windows built below.
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
            }
            // Restoring in a destructor also covers a QVERIFY or QCOMPARE that fails, since these
            // return from the test early.
            ~OwnPlace() {
                QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, before);
            }
        } place;
        const QString file = store().fileName();
        // Makes sure the new path took hold before anything is spoilt in it.
        QVERIFY2(file.startsWith(place.dir.path()), qPrintable(file));
        const QString folder = QFileInfo(file).path();
        {
            // With a plain file at this path the folder cannot be created, and opening a settings
            // file below it fails with "Not a directory". The block closes the file before the
            // window starts.
            QFile in_the_way(folder);  // the settings' folder is a file
            QVERIFY(in_the_way.open(QIODevice::WriteOnly));
        }
        // Declared outside the block because the message box handler writes to it by reference
        // while the window closes. It stays empty if no box appears, and the comparison then
        // fails.
        QString said;
        {
            ModbusMasterApp w;
            w.show();
            // 7 differs from the built-in 10, so there is a changed value to save.
            test::ui(w).spin_qty->setValue(7);
            // Has to be set up before close(), as the box appears during the close and needs its
            // answer there.
            test::on_next_message_box(
                [&said](QMessageBox* box) { said = box->windowTitle() + " | " + box->text(); },
                QMessageBox::Ok);
            w.close();
        }
        QCOMPARE(said, "Settings not saved | The settings could not be saved to " + file +
                           ": Not a directory");
        // Clears the way for the folder to be made, so the same steps can now succeed.
        QVERIFY(QFile::remove(folder));

        // Made before the window, so that it counts boxes from its start to its end.
        test::MessageBoxWatch boxes;
        {
            ModbusMasterApp w;
            w.show();
            test::ui(w).spin_qty->setValue(7);
            w.close();
        }
        QCOMPARE(boxes.seen, 0);
        // No message alone would not prove a save; the value in the store does.
        QCOMPARE(store().value("qty").toInt(), 7);
#endif
    }

    void first_run_as_built() {
        ModbusMasterApp w;
        QCOMPARE(controls(w), as_built);
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // both controls here, because the window is not shown.
        QVERIFY(!test::ui(w).combo_ports->isHidden());
        QVERIFY(test::ui(w).line_ip->isHidden());
    }

    void round_trip_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("connected");
        QTest::newRow("RTU") << "Modbus RTU" << false;
        QTest::newRow("TCP") << "Modbus TCP" << false;
        QTest::newRow("TCP, closed while connected") << "Modbus TCP" << true;
        QTest::newRow("RTU over TCP") << "Modbus RTU over TCP" << false;
    }
    // Sets the controls away from their built-in values, closes the window, checks the raw keys
    // and then compares a second window with the first.
    void round_trip() {
        QFETCH(QString, protocol);
        QFETCH(bool, connected);
        // Lives outside the block so that the slave is still there while the connected window
        // closes and is destroyed.
        std::unique_ptr<test::LibmodbusSlave> slave;
        QString expected;
        {
            ModbusMasterApp w;
            w.show();
            test::ui(w).combo_ports->setCurrentText("/dev/ttyS1");
            test::ui(w).combo_protocol->setCurrentText(protocol);
            test::ui(w).combo_baud->setCurrentText("19200");
            test::ui(w).line_ip->setText("localhost");
            test::ui(w).spin_slave->setValue(17);
            test::ui(w).spin_scan->setValue(250);
            test::ui(w).spin_reg_start->setValue(40001);
            test::ui(w).spin_qty->setValue(125);
            test::ui(w).combo_command->setCurrentIndex(3);
            test::ui(w).combo_format->setCurrentText("Float32");
            test::ui(w).combo_order->setCurrentText("CDAB");
            test::ui(w).spin_timeout->setValue(3000);
            test::control<QComboBox>(w, "combo_span")->setCurrentText("10 minutes");
            test::ui(w).spin_log_keep->setValue(20000);
            test::ui(w).spin_tcp_port->setValue(1502);
            if (connected) {
                slave = test::LibmodbusSlave::tcp();
                QVERIFY(slave->ok());
                // Replaces the address and port set above with those of the running slave, so this
                // row saves a port known only at run time.
                test::ui(w).line_ip->setText("127.0.0.1");
                test::ui(w).spin_tcp_port->setValue(slave->port());
                test::ui(w).btn_connect->click();
                QVERIFY(test::WindowProbe::is_connected(w));
                test::ui(w).btn_start_poll->click();
                // The address field is locked while connected; its text must be saved all the
                // same.
                QVERIFY(!test::ui(w).line_ip->isEnabled());
            }
            // Read from the window just before closing, since the slave's port rules out a fixed
            // text.
            expected = controls(w);
            QVERIFY(w.close());
        }
        QCOMPARE(store().value("baud"), QVariant("19200"));
        // Compared as text because an INI store returns "3" and the registry the integer 3;
        // toString() makes them equal.
        QCOMPARE(store().value("command").toString(), QString("3"));
        QCOMPARE(store().value("order"), QVariant("CDAB"));
        QCOMPARE(store().value("timeout").toString(), QString("3000"));
#ifdef _WIN32
        // The registry keeps the integers as numbers (REG_DWORD), the texts as text.
        for (const char* number :
             {"tcp_port", "slave", "scan", "reg_start", "qty", "command", "timeout", "log_keep"})
            QVERIFY2(store().value(number).typeId() == QMetaType::Int, number);
        QCOMPARE(store().value("qty"), QVariant(125));
        QCOMPARE(store().value("baud").typeId(), int(QMetaType::QString));
#endif
        // One key for each field of controls(). A newly remembered control changes this number,
        // and an unintended extra key is caught too.
        QCOMPARE(store().allKeys().size(), 15);
        QCOMPARE(store().value("chart_span"), QVariant("10 minutes"));
        QCOMPARE(store().value("log_keep").toString(), QString("20000"));
        ModbusMasterApp again;
        // Needed for the isVisible() checks below, which are false for controls of a window not
        // shown.
        again.show();
        QCOMPARE(controls(again), expected);
        // True for RTU over TCP as well: that protocol uses the address and TCP port, not the
        // serial port.
        const bool tcp = protocol != "Modbus RTU";
        QCOMPARE(test::ui(again).line_ip->isVisible(), tcp);
        QCOMPARE(test::ui(again).combo_ports->isVisible(), !tcp);
        QCOMPARE(test::ui(again).lbl_baud_port->text(),
                 tcp ? QString("TCP Port:") : QString("Baud:"));
    }

    // A row stores one key and leaves the others absent, so the rest must stay as built. Numbers
    // out of range go to the nearest limit, while text that is no number and unknown choices give
    // the built-in value.
    void stored_values_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");  // the controls once the window is up
        // Gives as_built with one field replaced: with(8, "125") turns the "10" at position 8 into
        // "125".
        auto with = [](int field, const QString& value) {
            QStringList c = as_built.split('|');
            c[field] = value;
            return c.join('|');
        };
        // The quantity runs from 1 to 125, so 200 becomes 125 and 0 becomes 1.
        QTest::newRow("qty 200") << "qty" << QVariant(200) << with(8, "125");
        QTest::newRow("qty 0") << "qty" << QVariant(0) << with(8, "1");
        QTest::newRow("scan 5") << "scan" << QVariant(5) << with(6, "10");
        QTest::newRow("scan as text") << "scan" << QVariant("2500") << with(6, "2500");
        // Text is converted first and limited afterwards: "300" becomes 300, then 247.
        QTest::newRow("slave as text above range") << "slave" << QVariant("300") << with(5, "247");
        QTest::newRow("tcp_port 70000") << "tcp_port" << QVariant(70000) << with(4, "65535");
        QTest::newRow("reg_start -5") << "reg_start" << QVariant(-5) << with(7, "0");
        QTest::newRow("unknown baud") << "baud" << QVariant("14400") << as_built;
        // A number is matched by its text, so 38400 finds the entry "38400".
        QTest::newRow("baud as number") << "baud" << QVariant(38400) << with(2, "38400");
        QTest::newRow("command 2") << "command" << QVariant(2) << with(9, "2");
        QTest::newRow("command as text 1") << "command" << QVariant("1") << with(9, "1");
        // An index outside the list is not moved to the nearest entry, as a spin box value would
        // be; it falls back to entry 0.
        QTest::newRow("command 9") << "command" << QVariant(9) << as_built;
        QTest::newRow("command -1") << "command" << QVariant(-1) << as_built;
        QTest::newRow("command abc") << "command" << QVariant("abc") << as_built;
        // A failed conversion must be told apart from a real 0. Taken as 0, "abc" would end up as
        // 1 instead of the built-in 10.
        QTest::newRow("qty abc") << "qty" << QVariant("abc") << as_built;
        QTest::newRow("format Signed") << "format" << QVariant("Signed") << with(10, "Signed");
        QTest::newRow("format unknown") << "format" << QVariant("Octal") << as_built;
        QTest::newRow("format Float64") << "format" << QVariant("Float64") << with(10, "Float64");
        QTest::newRow("order DCBA") << "order" << QVariant("DCBA") << with(11, "DCBA");
        QTest::newRow("order unknown") << "order" << QVariant("ABDC") << as_built;
        QTest::newRow("timeout 3000") << "timeout" << QVariant(3000) << with(12, "3000");
        // The time-out is held between 50 and 60000, shown by this row and the next.
        QTest::newRow("timeout 10") << "timeout" << QVariant(10) << with(12, "50");
        QTest::newRow("timeout 100000") << "timeout" << QVariant(100000) << with(12, "60000");
        QTest::newRow("timeout as text") << "timeout" << QVariant("2500") << with(12, "2500");
        QTest::newRow("chart span 1 hour")
            << "chart_span" << QVariant("1 hour") << with(13, "1 hour");
        QTest::newRow("chart span unknown") << "chart_span" << QVariant("1 day") << as_built;
        QTest::newRow("log keep 5000") << "log_keep" << QVariant(5000) << with(14, "5000");
        QTest::newRow("log keep as text") << "log_keep" << QVariant("250000") << with(14, "250000");
        QTest::newRow("log keep 10") << "log_keep" << QVariant(10) << with(14, "1000");
        QTest::newRow("log keep too many")
            << "log_keep" << QVariant(50000000) << with(14, "1000000");
        QTest::newRow("log keep abc") << "log_keep" << QVariant("abc") << as_built;
        QTest::newRow("protocol unknown") << "protocol" << QVariant("Modbus ASCII") << as_built;
        QTest::newRow("ip anything") << "ip" << QVariant("plc-7.local") << with(3, "plc-7.local");
        // Port names are compared with case, so this matches no entry and the first port is shown.
        QTest::newRow("port of other case") << "port" << QVariant("/dev/TTYS1") << as_built;
    }
    void stored_values() {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        // Must precede the window, which loads its settings while being constructed.
        store().setValue(key, stored);
        ModbusMasterApp w;
        QCOMPARE(controls(w), shown);
    }

    // A settings file of the version before the wide formats and the time-out
    // (eleven keys) loads unchanged, the new controls as built.
    void eleven_keys_load_unchanged() {
#ifdef _WIN32
        QSKIP("Windows keeps the settings in the registry, not in an INI file");
#endif
        {
            QFile ini(store().fileName());
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // QSettings keeps keys without a group under [General], so these are read by their
            // plain names. The block closes the file before the window loads it.
            ini.write(
                "[General]\nprotocol=Modbus TCP\nport=/dev/ttyS1\nbaud=19200\n"
                "ip=10.0.0.7\ntcp_port=1502\nslave=3\nscan=250\nreg_start=100\nqty=20\n"
                "command=1\nformat=Signed\n");
        }
        ModbusMasterApp w;
        // The first eleven fields come from the file and the last four are the built-in ones.
        QCOMPARE(
            controls(w),
            QString("Modbus TCP|/dev/ttyS1|19200|10.0.0.7|1502|3|250|100|20|1|Signed|ABCD|1000|"
                    "1 minute|100000"));
    }

    // A typed port (a pty pair in one's own folder) comes back while its path is
    // there; an unplugged one gives way to the first port listed.
    void typed_port_comes_back() {
#ifdef _WIN32
        QSKIP("COM ports are no paths");
#endif
        QTemporaryDir dir;
        const QString typed = dir.filePath("ttyV0");
        {
            QFile made(typed);
            // An empty ordinary file is enough, as the typed port comes back on the strength of
            // its path existing.
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        store().setValue("port", typed);
        {
            ModbusMasterApp w;
            QCOMPARE(test::ui(w).combo_ports->currentText(), typed);
            // The typed port is shown as text without joining the three listed ports.
            QCOMPARE(test::ui(w).combo_ports->count(), 3);
        }
        QFile::remove(typed);
        ModbusMasterApp w;
        QCOMPARE(test::ui(w).combo_ports->currentText(), QString("/dev/ttyS0"));
    }

    // An INI store hands back every value as text; it loads as integers do.
    void ini_text_loads_as_integers() {
#ifdef _WIN32
        QSKIP("Windows keeps the settings in the registry, not in an INI file");
#endif
        const QString path = store().fileName();
        {
            QFile ini(path);
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write("[General]\nslave=42\nscan=777\ncommand=2\ntcp_port=1502\n");
        }
        // Confirms that the store really returns text, without which the checks below would not
        // exercise the conversion.
        QCOMPARE(store().value("slave").typeId(), int(QMetaType::QString));
        ModbusMasterApp w;
        QCOMPARE(test::ui(w).spin_slave->value(), 42);
        QCOMPARE(test::ui(w).spin_scan->value(), 777);
        // The stored 2 is the position in the list, not the function code shown in the entry.
        QCOMPARE(test::ui(w).combo_command->currentText(), QString("Coils (0x01)"));
        QCOMPARE(test::ui(w).spin_tcp_port->value(), 1502);
    }

    void saved_port_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("count");
        QTest::newRow("present") << "Modbus RTU"
                                 << "/dev/ttyUSB0" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
                                 << "/dev/ttyUSB0" << 2;
        // The missing port is not added to the list: the count stays 2 and the first entry is
        // taken.
        QTest::newRow("unplugged")
            << "Modbus RTU"
            << "/dev/ttyUSB1" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << "/dev/ttyS0" << 2;
        QTest::newRow("no ports") << "Modbus RTU"
                                  << "/dev/ttyUSB1" << QStringList{} << "" << 0;
        // The saved port must load even though TCP hides its selector.
        QTest::newRow("TCP, hidden selector")
            << "Modbus TCP"
            << "/dev/ttyUSB0" << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << "/dev/ttyUSB0" << 2;
    }
    void saved_port() {
        QFETCH(QString, protocol);
        QFETCH(QString, saved);
        QFETCH(QStringList, ports);
        QFETCH(QString, current);
        QFETCH(int, count);
        // Replaces the list from init() before the window is built and scans the ports.
        test::set_ports(ports);
        store().setValue("protocol", protocol);
        store().setValue("port", saved);
        ModbusMasterApp w;
        QCOMPARE(test::ui(w).combo_ports->currentText(), current);
        QCOMPARE(test::ui(w).combo_ports->count(), count);
        if (protocol == "Modbus TCP") {
            // A later switch to RTU rescans and keeps the port, still there.
            test::ui(w).combo_protocol->setCurrentText("Modbus RTU");
            QCOMPARE(test::ui(w).combo_ports->currentText(), saved);
        }
    }
};

// Widgets need the QApplication that this main creates.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
