// The window as it is built, before the user does anything.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include "ui/modbus_logger.h"
#include "window_support.h"

using namespace korvane;

// Compares a freshly built ModbusMasterApp with literal expectations: control classes, texts,
// ranges, geometry, menus and tool tips. initTestCase isolates the settings and sets the port list
// before it builds the window that many of the tests share. Tests that resize, close or switch
// controls build a window of their own, so the shared one keeps its starting state. The port list
// set through test::set_ports outlasts a test, so a change to it reaches windows built later. Qt
// Test calls a slot once per row of its _data partner, and QVERIFY and QCOMPARE leave the slot at
// the first mismatch, so any tidying up has to come before the check.
class TestWindowBuild : public QObject {
    Q_OBJECT
    std::unique_ptr<ModbusMasterApp> window_;

    // The control whose object name is the member's name.
    QWidget* member(const QString& name) {
        // The byte array from toLatin1() is a temporary that lives until the end of this
        // statement, so the pointer is valid during the lookup and must not be kept.
        return test::control<QWidget>(*window_, name.toLatin1().constData());
    }

private slots:
    void initTestCase() {
        // Settings and ports are prepared before the window exists, because it fills its port
        // selector while it is being built; the combo_ports row expects exactly these two names.
        test::isolate_settings();
        test::set_ports({"/dev/ttyS0", "/dev/ttyUSB0"});
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
        // The visible column in controls() needs a window that is really shown, so the later tests
        // wait for it here.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // Destroys the window while the QApplication made by QTEST_MAIN still exists; a widget must
    // not outlive it.
    void cleanupTestCase() { window_.reset(); }

    void controls_data() {
        // controls() fetches the columns by name and type, but the rows stream their values by
        // position, so a new column needs a value in the same place in each row.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("content");  // text, or items joined by |
        QTest::addColumn<QString>("range");    // "min..max suffix"
        QTest::addColumn<QString>("value");    // current text or value
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        // The row name repeats the object name, so a failure report names the control. The items
        // are listed in display order, and the value is the entry selected at start.
        QTest::newRow("combo_protocol") << "combo_protocol"
                                        << "QComboBox"
                                        << "Modbus RTU|Modbus TCP|Modbus RTU over TCP"
                                        << ""
                                        << "Modbus RTU" << true << true;
        QTest::newRow("lbl_port_ip") << "lbl_port_ip"
                                     << "QLabel"
                                     << "Port (COM):"
                                     << ""
                                     << "" << true << true;
        QTest::newRow("combo_ports") << "combo_ports"
                                     << "QComboBox"
                                     << "/dev/ttyS0|/dev/ttyUSB0"
                                     << ""
                                     << "/dev/ttyS0" << true << true;
        QTest::newRow("btn_refresh_ports") << "btn_refresh_ports"
                                           << "QPushButton"
                                           << "\u21BB Refresh"
                                           << ""
                                           << "" << true << true;
        // Hidden but enabled: the two flags are independent, and the preset address is checked
        // although nobody sees it yet. For a line edit the text goes into content; its value
        // column is not read.
        QTest::newRow("line_ip") << "line_ip"
                                 << "QLineEdit"
                                 << "127.0.0.1"
                                 << ""
                                 << "" << false << true;
        QTest::newRow("lbl_baud_port") << "lbl_baud_port"
                                       << "QLabel"
                                       << "Baud:"
                                       << ""
                                       << "" << true << true;
        QTest::newRow("combo_baud") << "combo_baud"
                                    << "QComboBox"
                                    << "9600|19200|38400|57600|115200"
                                    << ""
                                    << "9600" << true << true;
        // The space at the end of the range is part of the expected string, since controls() puts
        // one between the maximum and the suffix even when the suffix is empty. Trimming it makes
        // the row fail.
        QTest::newRow("spin_tcp_port") << "spin_tcp_port"
                                       << "QSpinBox"
                                       << ""
                                       << "1..65535 "
                                       << "502" << false << true;
        QTest::newRow("btn_connect") << "btn_connect"
                                     << "QPushButton"
                                     << "Connect"
                                     << ""
                                     << "" << true << true;
        QTest::newRow("btn_disconnect") << "btn_disconnect"
                                        << "QPushButton"
                                        << "Disconnect"
                                        << ""
                                        << "" << true << false;
        // 1 to 247 are the addresses Modbus gives to single devices on a serial line.
        QTest::newRow("spin_slave") << "spin_slave"
                                    << "QSpinBox"
                                    << ""
                                    << "1..247 "
                                    << "1" << true << true;
        QTest::newRow("spin_scan") << "spin_scan"
                                   << "QSpinBox"
                                   << ""
                                   << "10..60000  ms"
                                   << "1000" << true << true;
        QTest::newRow("spin_timeout") << "spin_timeout"
                                      << "QSpinBox"
                                      << ""
                                      << "50..60000  ms"
                                      << "1000" << true << true;
        QTest::newRow("spin_reg_start") << "spin_reg_start"
                                        << "QSpinBox"
                                        << ""
                                        << "0..65535 "
                                        << "0" << true << true;
        // 125 is the largest number of registers that one Modbus read request for holding or input
        // registers may ask for.
        QTest::newRow("spin_qty") << "spin_qty"
                                  << "QSpinBox"
                                  << ""
                                  << "1..125 "
                                  << "10" << true << true;
        QTest::newRow("combo_command")
            << "combo_command"
            << "QComboBox"
            << "Holding Registers (0x03)|Input Registers (0x04)|Coils (0x01)|Discrete Inputs (0x02)"
            << ""
            << "Holding Registers (0x03)" << true << true;
        QTest::newRow("combo_format") << "combo_format"
                                      << "QComboBox"
                                      << "Unsigned|Signed|Binary|Int32|UInt32|Float32|Int64|"
                                         "UInt64|Float64|ASCII"
                                      << ""
                                      << "Unsigned" << true << true;
        // The word order means nothing to a value of one register.
        QTest::newRow("combo_order") << "combo_order"
                                     << "QComboBox"
                                     << "ABCD|CDAB|BADC|DCBA"
                                     << ""
                                     << "ABCD" << true << false;
        // Shown but disabled, like btn_stop_poll, btn_disconnect and btn_write: the window starts
        // without a connection.
        QTest::newRow("btn_start_poll") << "btn_start_poll"
                                        << "QPushButton"
                                        << "Start Polling"
                                        << ""
                                        << "" << true << false;
        QTest::newRow("btn_stop_poll") << "btn_stop_poll"
                                       << "QPushButton"
                                       << "Stop Polling"
                                       << ""
                                       << "" << true << false;
        // The content holds the page titles in order and the value the title of the current page.
        // Data being current is what makes the controls on the other two pages report themselves
        // as not visible.
        QTest::newRow("tabs") << "tabs"
                              << "QTabWidget"
                              << "Data|Traffic Log|Chart"
                              << ""
                              << "Data" << true << true;
        // For the table the content holds the column headers and the value the number of rows, so
        // "0" means that it starts with headers alone.
        QTest::newRow("table") << "table"
                               << "QTableWidget"
                               << "Address|Formatted Value|Value (Hex)"
                               << ""
                               << "0" << true << true;
        QTest::newRow("spin_write_addr") << "spin_write_addr"
                                         << "QSpinBox"
                                         << ""
                                         << "0..65535 "
                                         << "0" << true << true;
        QTest::newRow("line_write_val") << "line_write_val"
                                        << "QLineEdit"
                                        << "0"
                                        << ""
                                        << "" << true << true;
        // An empty label that still counts as visible, unlike lbl_recording below, which is empty
        // and hidden.
        QTest::newRow("lbl_write_problem") << "lbl_write_problem"
                                           << "QLabel"
                                           << ""
                                           << ""
                                           << "" << true << true;
        QTest::newRow("btn_write") << "btn_write"
                                   << "QPushButton"
                                   << "Write"
                                   << ""
                                   << "" << true << false;
        QTest::newRow("btn_record") << "btn_record"
                                    << "QPushButton"
                                    << "Record..."
                                    << ""
                                    << "" << true << true;
        QTest::newRow("lbl_recording") << "lbl_recording"
                                       << "QLabel"
                                       << ""
                                       << ""
                                       << "" << false << true;
        // The Chart tab, not shown at start.
        QTest::newRow("combo_span") << "combo_span"
                                    << "QComboBox"
                                    << "1 minute|10 minutes|1 hour|Everything kept"
                                    << ""
                                    << "1 minute" << false << true;
        QTest::newRow("btn_pause") << "btn_pause"
                                   << "QPushButton"
                                   << "Pause"
                                   << ""
                                   << "" << false << true;
        QTest::newRow("btn_follow") << "btn_follow"
                                    << "QPushButton"
                                    << "Follow"
                                    << ""
                                    << "" << false << false;
        QTest::newRow("btn_clear_chart") << "btn_clear_chart"
                                         << "QPushButton"
                                         << "Clear"
                                         << ""
                                         << "" << false << true;
        QTest::newRow("btn_export_png") << "btn_export_png"
                                        << "QPushButton"
                                        << "Export PNG..."
                                        << ""
                                        << "" << false << true;
        QTest::newRow("btn_export_csv") << "btn_export_csv"
                                        << "QPushButton"
                                        << "Export CSV..."
                                        << ""
                                        << "" << false << true;
        // The meta object reports the class name with its namespace, so the qualified name is
        // needed here; the Qt classes have none.
        QTest::newRow("text_log") << "text_log"
                                  << "korvane::LogView"
                                  << ""
                                  << ""
                                  << "" << false << true;
        // The Traffic Log tab, not shown at start.
        QTest::newRow("check_log_pause") << "check_log_pause"
                                         << "QCheckBox"
                                         << "Pause"
                                         << ""
                                         << "" << false << true;
        QTest::newRow("spin_log_keep") << "spin_log_keep"
                                       << "QSpinBox"
                                       << ""
                                       << "1000..1000000  lines"
                                       << "100000" << false << true;
        QTest::newRow("lbl_log_dropped") << "lbl_log_dropped"
                                         << "QLabel"
                                         << ""
                                         << ""
                                         << "" << false << true;
        QTest::newRow("lbl_log_new") << "lbl_log_new"
                                     << "QLabel"
                                     << ""
                                     << ""
                                     << "" << false << true;
        QTest::newRow("btn_log_end") << "btn_log_end"
                                     << "QPushButton"
                                     << "Go to End"
                                     << ""
                                     << "" << false << true;
        QTest::newRow("status") << "status"
                                << "QStatusBar"
                                << ""
                                << ""
                                << "Disconnected" << true << true;
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, content);
        QFETCH(QString, range);
        QFETCH(QString, value);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        // member() searches below the shared window, so a renamed control gives a failure here or
        // in the lookup itself, before its properties are compared.
        QWidget* w = member(name);
        QVERIFY(w);
        // Compares the exact class, not a base: a control replaced by a subclass with its own
        // Q_OBJECT fails here, though the casts below would still accept it.
        QCOMPARE(QString(w->metaObject()->className()), cls);
        // isVisible() is true only if the control and its ancestors are all shown. A control on a
        // tab page that is not current is therefore false without having been hidden itself.
        QCOMPARE(w->isVisible(), visible);
        QCOMPARE(w->isEnabled(), enabled);
        // A tool tip where the meaning is not plain.
        const QStringList with_tips{
            "combo_ports",     "btn_refresh_ports", "spin_timeout",    "combo_order",
            "line_write_val",  "btn_record",        "combo_span",      "btn_pause",
            "btn_follow",      "btn_clear_chart",   "btn_export_png",  "btn_export_csv",
            "check_log_pause", "spin_log_keep",     "lbl_log_dropped", "btn_log_end"};
        // Works in both directions: a listed control must have a tip, and an unlisted one must
        // have none. For btn_connect, which is not in the list, isEmpty() has to be true; for
        // btn_pause it has to be false. A new tip therefore needs an entry in the list.
        QVERIFY2(w->toolTip().isEmpty() == !with_tips.contains(name), qPrintable(w->toolTip()));
        // None of the classes tested in this chain derives from another, so at most one branch
        // fits a control and their order does not matter. A class without a branch gets just the
        // common checks above.
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            // Joining the entries checks their number, order and spelling in a single comparison,
            // and a failure prints the whole list.
            QCOMPARE(items.join('|'), content);
            QCOMPARE(combo->currentText(), value);
            // A port the scan does not list is typed in; the other selectors only select.
            QCOMPARE(combo->isEditable(), name == "combo_ports");
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            // A suffix carries its own leading space. With 10, 60000 and " ms" the result is
            // "10..60000  ms" with two spaces; with 1, 65535 and no suffix it is "1..65535 " with
            // one at the end.
            QCOMPARE(
                QString("%1..%2 %3").arg(spin->minimum()).arg(spin->maximum()).arg(spin->suffix()),
                range);
            QCOMPARE(QString::number(spin->value()), value);
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QCOMPARE(button->text(), content);
            // Qt makes a shortcut out of a single "&" in a button's text, so this catches an
            // accelerator that slipped in with the label.
            QVERIFY(button->shortcut().isEmpty());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            QCOMPARE(check->text(), content);
            QVERIFY(!check->isChecked());
            QVERIFY(check->shortcut().isEmpty());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            QCOMPARE(label->text(), content);
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            QCOMPARE(line->text(), content);
        } else if (auto* tab = qobject_cast<QTabWidget*>(w)) {
            QStringList pages;
            for (int i = 0; i < tab->count(); ++i)
                pages << tab->tabText(i);
            QCOMPARE(pages.join('|'), content);
            QCOMPARE(tab->tabText(tab->currentIndex()), value);
        } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
            // horizontalHeaderItem() gives null for a column whose header was never set, so the
            // loop relies on the window having named each column.
            QStringList headers;
            for (int c = 0; c < t->columnCount(); ++c)
                headers << t->horizontalHeaderItem(c)->text();
            QCOMPARE(headers.join('|'), content);
            QCOMPARE(QString::number(t->rowCount()), value);
        } else if (auto* bar = qobject_cast<QStatusBar*>(w)) {
            QCOMPARE(bar->currentMessage(), value);
        }
    }

    void window_frame() {
        QCOMPARE(window_->windowTitle(), QString("Korvane"));
        QCOMPARE(window_->minimumWidth(), 700);
        QCOMPARE(window_->statusBar(), test::ui(*window_).status);
        // A second window is measured without being shown, because a window manager may change the
        // size of one that is on screen. What is compared is the size the constructor asked for.
        ModbusMasterApp hidden;
        QCOMPARE(hidden.size(), QSize(750, 600));
    }

    // The icon comes from icon.png next to the executable, when it is there.
    void icon_next_to_executable() {
        const QString icon = QCoreApplication::applicationDirPath() + "/icon.png";
        // Clears a copy left by an earlier run. Without this the first check could find an icon,
        // and QFile::copy() below would fail, as it does not overwrite an existing file. The
        // result is ignored because the file is usually not there.
        QFile::remove(icon);
        QVERIFY(ModbusMasterApp().windowIcon().isNull());
        QVERIFY(QFile::copy(QStringLiteral(KORVANE_SOURCE_DIR "/resources/icon.png"), icon));
        // The outcome is stored and the file removed before the check. A failing QVERIFY returns
        // at once and would leave the icon behind for later runs.
        const bool has_icon = !ModbusMasterApp().windowIcon().isNull();
        QFile::remove(icon);
        QVERIFY(has_icon);
    }

    void groups_in_order() {
        // Direct children only, so a group box nested deeper, such as one on a tab page, does not
        // get into the list. rows_fit() uses the same call and picks a box by its index in this
        // order.
        const auto groups = window_->centralWidget()->findChildren<QGroupBox*>(
            QString(), Qt::FindDirectChildrenOnly);
        QStringList titles;
        for (auto* g : groups) {
            // What the title shows, and that none of them makes a keyboard shortcut.
            QVERIFY(QKeySequence::mnemonic(g->title()).isEmpty());
            // In a title "&&" stands for a visible "&", so "Commands && Actions" is compared as
            // "Commands & Actions". The line works on a copy; the group box keeps its title.
            titles << QString(g->title()).replace("&&", "&");
        }
        QCOMPARE(titles,
                 (QStringList{"Connection Settings", "Polling Parameters", "Commands & Actions"}));
        auto* layout = qobject_cast<QVBoxLayout*>(window_->centralWidget()->layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 10);
        // Items count from 0, so the tabs are the fourth item of the central layout.
        QCOMPARE(layout->itemAt(3)->widget(), test::ui(*window_).tabs);

        // The connection row, left to right, then a stretch.
        QLayout* row = groups[0]->layout();
        // An unnamed control is listed by its class name, and an item without a widget, such as a
        // spacer, as "stretch". The list gives the size and the last entry; the controls in
        // between are compared by pointer.
        QStringList order;
        for (int i = 0; i < row->count(); ++i) {
            QWidget* w = row->itemAt(i)->widget();
            order << (w ? (w->objectName().isEmpty() ? QString(w->metaObject()->className())
                                                     : w->objectName())
                        : "stretch");
        }
        // Hidden widgets keep their place in a layout, so the count and the indexes below do not
        // depend on the protocol: line_ip stays at 5 and spin_tcp_port at 8 although neither is
        // shown for Modbus RTU. The twelve items run from 0 to 11, the last being the stretch.
        QCOMPARE(order.size(), 12);
        QCOMPARE(row->itemAt(1)->widget(), test::ui(*window_).combo_protocol);
        QCOMPARE(row->itemAt(3)->widget(), test::ui(*window_).combo_ports);
        QCOMPARE(row->itemAt(5)->widget(), test::ui(*window_).line_ip);
        QCOMPARE(row->itemAt(8)->widget(), test::ui(*window_).spin_tcp_port);
        QCOMPARE(row->itemAt(10)->widget(), test::ui(*window_).btn_disconnect);
        QCOMPARE(order.last(), QString("stretch"));
    }

    // Each row of controls at the default width and at the minimum. At 750 px every
    // control gets the width it asks for and shows its text whole, the selectors
    // every entry (the protocol selector the one it shows); at 700 px only the
    // port selector, the host field and the command selector may give up room.
    // Nothing overlaps, and the row ends inside its group box.
    void rows_fit_data() {
        // The number is an index into the group boxes as groups_in_order() lists them, so
        // reordering the boxes changes which row is measured.
        QTest::addColumn<int>("group");  // 0 connection, 1 polling, 2 commands
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("width");
        // The connection row is measured once for each protocol, because the protocol decides
        // which of its controls are shown. The other two groups stay with Modbus RTU.
        QTest::newRow("rtu-750") << 0 << "Modbus RTU" << 750;
        QTest::newRow("rtu-700") << 0 << "Modbus RTU" << 700;
        QTest::newRow("tcp-750") << 0 << "Modbus TCP" << 750;
        QTest::newRow("tcp-700") << 0 << "Modbus TCP" << 700;
        QTest::newRow("rtu-over-tcp-750") << 0 << "Modbus RTU over TCP" << 750;
        QTest::newRow("rtu-over-tcp-700") << 0 << "Modbus RTU over TCP" << 700;
        QTest::newRow("polling-700") << 1 << "Modbus RTU" << 700;
        QTest::newRow("commands-750") << 2 << "Modbus RTU" << 750;
        QTest::newRow("commands-700") << 2 << "Modbus RTU" << 700;
    }
    void rows_fit() {
        QFETCH(int, group);
        QFETCH(QString, protocol);
        QFETCH(int, width);
        // Shown first with a short name; the USB adapters come with a rescan.
        // Windows names its ports COM1 to COM256.
#ifdef _WIN32
        const QStringList first{"COM1"};
        const QStringList plugged{"COM1", "COM3", "COM256"};
        const QStringList later{"COM1", "COM256"};
#else
        const QStringList first{"/dev/ttyS0"};
        const QStringList plugged{"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};
        const QStringList later{"/dev/ttyS0", "/dev/ttyUSB0"};
#endif
        // The list must be in place before the window is built. The window is then laid out for
        // one short name, so the longer names after the rescan show whether the port selector
        // grows with its entries.
        test::set_ports(first);
        ModbusMasterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        test::set_ports(plugged);
        test::ui(window).btn_refresh_ports->click();
        // No click on refresh follows, so this list can reach the selector only through a scan
        // that the window starts by itself.
        test::set_ports(later);
        test::ui(window).combo_protocol->setCurrentText(protocol);
        window.resize(width, 600);
        // A window system may carry out a resize later, so this keeps handling events until the
        // width is reached or the time runs out. 700 is the window's minimum width and can just be
        // reached.
        QTRY_COMPARE(window.width(), width);

        QGroupBox* box = window.centralWidget()->findChildren<QGroupBox*>(
            QString(), Qt::FindDirectChildrenOnly)[group];
        QLayout* row = box->layout();
        // Makes the layout apply pending changes now. Otherwise the positions read below could
        // still be those from before the rescan or the protocol change.
        row->activate();
        const bool full_width = width >= 750;
        QWidget* previous = nullptr;
        for (int i = 0; i < row->count(); ++i) {
            QWidget* w = row->itemAt(i)->widget();
            // Leaves out the stretch, which has no widget, and the controls hidden for this
            // protocol. previous is not touched, so the overlap check compares neighbours as they
            // appear on screen.
            if (!w || w->isHidden()) {
                continue;
            }
            const QString name = QString("%1 #%2").arg(w->metaObject()->className()).arg(i);
            // Relative to the group box, as for the other controls of the row. That makes the
            // positions comparable with each other and with the contents rectangle of the box at
            // the end.
            const QRect g = w->geometry();
            // What the layout asks for the control: its size hint within its own
            // minimum and maximum width.
            const int wanted = row->itemAt(i)->sizeHint().width();
            // Short of room, the fields that hold a name give it: the port, the
            // host, and in the row that gained the word order, the command.
            const bool gives = w == test::ui(window).combo_ports || w == test::ui(window).line_ip ||
                               w == test::ui(window).combo_command;
            // At 700 px a control that gives up room is held to its minimum size hint instead of
            // its wish; the others must still get what they ask for.
            if (full_width || !gives) {
                QVERIFY2(g.width() >= wanted, qPrintable(QString("%1 is %2 px wide, asks for %3")
                                                             .arg(name)
                                                             .arg(g.width())
                                                             .arg(wanted)));
            } else {
                QVERIFY(g.width() >= w->minimumSizeHint().width());
            }
            if (previous) {
                // QRect::right() is left plus width minus 1, the last column that belongs to the
                // control. One at 10 that is 100 wide ends at 109, so the next may start at 110,
                // while 109 would share a pixel.
                QVERIFY2(g.left() > previous->geometry().right(),
                         qPrintable(name + " overlaps the control before it"));
            }
            previous = w;

            // The room each control draws its text in, and the texts it must show.
            QRect text_room;
            // Left empty for controls whose text is not measured, such as the spin boxes. The loop
            // over the texts then does nothing, and just the width and overlap checks apply.
            QStringList texts;
            const QFontMetrics metrics = w->fontMetrics();
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                // The style is asked for the edit field because the frame and the arrow take part
                // of the selector's width; the full width would promise more room than the text
                // has.
                QStyleOptionComboBox option;
                option.initFrom(combo);
                text_room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
                // The label is drawn one pixel inside the edit field on each side.
                text_room.adjust(1, 0, -1, 0);
                // The protocol selector is as wide as the name it shows.
                if (combo == test::ui(window).combo_protocol) {
                    texts << combo->currentText();
                } else {
                    // Measures each entry, not just the selected one, so that choosing a longer
                    // one later does not cut it off.
                    for (int item = 0; item < combo->count(); ++item)
                        texts << combo->itemText(item);
                }
                // A selector that gave up room may cut its text, so nothing is required of it
                // beyond the minimum width checked above.
                if (gives && !full_width) {
                    texts.clear();
                }
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                QStyleOptionButton option;
                option.initFrom(button);
                text_room =
                    button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
                texts << button->text();
            } else if (auto* label = qobject_cast<QLabel*>(w)) {
                // The contents rectangle leaves out the label's frame and margins, where no text
                // is drawn.
                text_room = label->contentsRect();
                texts << label->text();
            } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && full_width) {
                // The host field shows a whole IPv4 address.
                QStyleOptionFrame option;
                // initFrom() fills only the fields common to all style options. The frame width
                // has to be set by hand, or the style would work out the contents as if there were
                // no frame.
                option.initFrom(edit);
                option.lineWidth =
                    edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
                text_room =
                    edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
                text_room.adjust(2, 0, -2, 0);  // the field's own margin each side
                // Fifteen characters, the longest form of a dotted IPv4 address. It is measured
                // instead of the field's present text, which is the shorter 127.0.0.1.
                texts << QStringLiteral("255.255.255.255");
            }
            for (const QString& text : texts) {
                // With this flag a single "&" takes no width and "&&" counts as one character,
                // which matches what buttons and labels draw.
                const int needed = metrics.size(Qt::TextShowMnemonic, text).width();
                QVERIFY2(text_room.width() >= needed,
                         qPrintable(QString("%1: \"%2\" needs %3 px, has %4")
                                        .arg(name, text)
                                        .arg(needed)
                                        .arg(text_room.width())));
            }
        }
        // Fails if no control of the row was shown. The loop would then have checked nothing, and
        // the next line would use a null pointer.
        QVERIFY(previous);
        // Looks at the last visible control, since the stretch after it may shrink to nothing.
        // Both sides are last columns, so being equal still counts as inside.
        QVERIFY2(previous->geometry().right() <= box->contentsRect().right(),
                 qPrintable(QString("the row ends at %1, the group box at %2")
                                .arg(previous->geometry().right())
                                .arg(box->contentsRect().right())));
    }

    void table_and_log_view() {
        QTableWidget* t = test::ui(*window_).table;
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(t->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
        }
        // The table is on the current page of a shown window, so a false here means that the row
        // header itself is hidden.
        QVERIFY(!t->verticalHeader()->isVisible());
        QCOMPARE(t->minimumHeight(), 250);
        // font() returns the family that was asked for, not the one the system picked in its
        // place, so this holds on machines without Courier New.
        QCOMPARE(test::ui(*window_).text_log->font().family(), QString("Courier New"));
        QCOMPARE(test::ui(*window_).text_log->font().pointSize(), 10);
        QVERIFY(test::ui(*window_).text_log->plain_text().isEmpty());
        QVERIFY(test::WindowProbe::logger(*window_));
        // The timer exists from the start but does not run. Not being single shot, it will fire
        // repeatedly once something starts it.
        QVERIFY(!test::WindowProbe::poll_timer(*window_)->isActive());
        QVERIFY(!test::WindowProbe::poll_timer(*window_)->isSingleShot());
        // At start there is no client object at all, not merely one that is not connected.
        QVERIFY(!test::WindowProbe::client(*window_));
        QVERIFY(!test::WindowProbe::is_connected(*window_));
    }

    void help_menu_and_about() {
        const auto menus = window_->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus[0]->text(), QString("Help"));
        const auto items = menus[0]->menu()->actions();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->text(), QString("About"));
        QVERIFY(items[0]->shortcut().isEmpty());

        // The callback writes into these locals by reference and the checks follow after the
        // trigger. A QCOMPARE inside the lambda would leave just the lambda on failure, and the
        // test would carry on.
        QString title;
        QString text;
        bool modal = false;
        QWidget* parent = nullptr;
        // Set up before the action is triggered, because a modal box can keep trigger() from
        // returning until something answers it.
        test::on_next_message_box(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                modal = box->isModal();
                parent = box->parentWidget();
            },
            QMessageBox::Ok);
        items[0]->trigger();
        QCOMPARE(title, QString("About Korvane"));
        QCOMPARE(
            text,
            QString(
                "<h3>Korvane</h3><p><b>Version 1.0.0</b></p><p>A premium and compact tool for "
                "Modbus (RTU and TCP) industrial commissioning, debugging, and monitoring.</p>"));
        QVERIFY(modal);
        // The box belongs to the window, which ties its modality and its place on screen to it.
        QCOMPARE(parent, window_.get());
    }

    // Opening the Help menu and resting on its entry leaves the status text:
    // Qt would show the entry's (empty) status tip in its place.
    void help_menu_keeps_the_status() {
        ModbusMasterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu* help = window.menuBar()->actions().at(0)->menu();
        // popup() returns at once, whereas exec() would wait until the menu is closed and the
        // steps below would never run.
        help->popup(window.mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(help));
        help->actions().at(0)->hover();
        // The empty tip is sent by hand as well, so the result does not depend on whether hover()
        // produces such an event on this platform. sendEvent() delivers it before returning, so
        // the status can be compared without waiting.
        QStatusTipEvent tip(QString{});
        QApplication::sendEvent(help, &tip);
        help->close();
        QCOMPARE(test::ui(window).status->currentMessage(), QString("Disconnected"));
    }

    // Each order shows on an example which register holds which bytes; the
    // selector is there only for values of more than one register, and text.
    void word_orders() {
        ModbusMasterApp window;
        const test::Controls ui = test::ui(window);
        // One entry per item of the order selector, in the same sequence. Taking eight bytes as
        // the registers AB CD EF GH, CDAB reverses the registers to GH EF CD AB, BADC swaps the
        // bytes within each to BA DC FE HG, and DCBA does both, giving HGFEDCBA. A fifth order
        // would need a fifth string, as letters[i] would run past the end.
        const QStringList letters{"ABCDEFGH", "GHEFCDAB", "BADCFEHG", "HGFEDCBA"};
        for (int i = 0; i < ui.combo_order->count(); ++i) {
            const QString tip = ui.combo_order->itemData(i, Qt::ToolTipRole).toString();
            QVERIFY2(tip.contains("0x11223344") && tip.contains(letters[i]), qPrintable(tip));
        }
        const QStringList one_register{"Unsigned", "Signed", "Binary"};
        for (int i = 0; i < ui.combo_format->count(); ++i) {
            // Choosing the entry that is already current emits no change signal, so if the window
            // starts on the first format, that pass checks the state as built and not the reaction
            // to a change.
            ui.combo_format->setCurrentIndex(i);
            QCOMPARE(ui.combo_order->isEnabled(),
                     !one_register.contains(ui.combo_format->currentText()));
        }
        // The loop ended on the last format, ASCII, for which the selector is enabled. The tip of
        // the selector itself has to follow the selected order, in addition to the tips on its
        // entries.
        ui.combo_order->setCurrentText("DCBA");
        QVERIFY(ui.combo_order->toolTip().startsWith("DCBA"));
    }

    void close_is_always_accepted() {
        ModbusMasterApp other;
        other.show();
        // close() returns true only if the window accepted the close event, so a prompt or a
        // refusal on a window that was never connected would show here.
        QVERIFY(other.close());
        QVERIFY(!other.isVisible());
    }

    void no_ports_leaves_selector_empty() {
        // Has to come before the window is built, as the port selector is filled during
        // construction.
        test::set_ports({});
        ModbusMasterApp empty;
        QCOMPARE(test::ui(empty).combo_ports->count(), 0);
        QCOMPARE(test::ui(empty).status->currentMessage(), QString("Disconnected"));
        // Puts back the list from initTestCase, which outlasts this test's window, so that a test
        // added after this one finds the usual ports.
        test::set_ports({"/dev/ttyS0", "/dev/ttyUSB0"});
    }
};

// Supplies main() with a QApplication and runs the slots in the order they are declared. Since the
// class with Q_OBJECT sits in a .cpp file, its generated .moc has to be included after the class
// definition.
QTEST_MAIN(TestWindowBuild)
#include "tst_window_build.moc"
