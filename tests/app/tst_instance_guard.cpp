// The question of the single-instance guard. How the real program claims the
// key, asks and goes on is tested end to end in tst_startup.
#include <QMessageBox>
#include <QtTest>

#include "app/instance_guard.h"
#include "window_support.h"

using namespace korvane;

class TestInstanceGuard : public QObject {
    Q_OBJECT

private slots:
    // The question itself: title, two paragraphs, Retry and Cancel, no parent.
    void question_box_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry") << int(QMessageBox::Retry) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << false;
    }
    void question_box() {
        QFETCH(int, button);
        QFETCH(bool, retry);
        QString title, text;
        QMessageBox::StandardButtons buttons;
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        test::on_next_message_box(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                buttons = box->standardButtons();
                parent = box->parentWidget();
            },
            QMessageBox::StandardButton(button));
        QCOMPARE(ask_to_retry(), retry);
        QCOMPARE(title, QString("Korvane is already running"));
        QCOMPARE(
            text,
            QString("The application is already running in another window.\n\nPlease close the "
                    "other window first and click 'Retry' to open this one, or click 'Cancel' to "
                    "exit."));
        QCOMPARE(buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(parent, nullptr);
    }
};

QTEST_MAIN(TestInstanceGuard)
#include "tst_instance_guard.moc"
