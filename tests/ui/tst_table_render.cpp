// Rendering of poll results into the texts of the data table.
#include <QtTest>

#include "ui/table_render.h"

using namespace korvane;

class TestTableRender : public QObject {
    Q_OBJECT
private slots:
    void registers_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hex");
        const struct {
            int value;
            const char* unsigned_text;
            const char* signed_text;
            const char* binary_text;
            const char* hex;
        } rows[] = {
            {0, "0", "0", "0000000000000000", "0x0000"},
            {1, "1", "1", "0000000000000001", "0x0001"},
            {32767, "32767", "32767", "0111111111111111", "0x7FFF"},
            {32768, "32768", "-32768", "1000000000000000", "0x8000"},
            {65535, "65535", "-1", "1111111111111111", "0xFFFF"},
            {-1, "65535", "-1", "1111111111111111", "0xFFFF"},
            {0xBEEF, "48879", "-16657", "1011111011101111", "0xBEEF"},
        };
        for (const auto& r : rows) {
            QTest::addRow("%d Unsigned", r.value)
                << QVariant(r.value) << "Unsigned" << r.unsigned_text << r.hex;
            QTest::addRow("%d Signed", r.value)
                << QVariant(r.value) << "Signed" << r.signed_text << r.hex;
            QTest::addRow("%d Binary", r.value)
                << QVariant(r.value) << "Binary" << r.binary_text << r.hex;
        }
        QTest::newRow("text is no number") << QVariant("12") << "Unsigned"
                                           << "Err"
                                           << "Err";
        QTest::newRow("no value at all") << QVariant() << "Signed"
                                         << "Err"
                                         << "Err";
    }
    void registers() {
        QFETCH(QVariant, value);
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QFETCH(QString, hex);
        QCOMPARE(render_register(value, format), (ValueTexts{shown, hex}));
    }

    void bits_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hex");
        QTest::newRow("set") << QVariant(true) << "1"
                             << "0x01";
        QTest::newRow("clear") << QVariant(false) << "0"
                               << "0x00";
        QTest::newRow("list entry") << QVariant(QVariantList{}) << "Err"
                                    << "Err";
    }
    void bits() {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QFETCH(QString, hex);
        QCOMPARE(render_bit(value), (ValueTexts{shown, hex}));
        // The format plays no part for bits.
        for (const char* format : {"Unsigned", "Signed", "Binary"}) {
            QCOMPARE(render_rows(0, QVariantList{value}, true, 1, format).first().value,
                     (ValueTexts{shown, hex}));
        }
    }

    void whole_results_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<PollValues>("values");
        QTest::addColumn<bool>("is_bits");
        QTest::addColumn<int>("qty");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("rows");
        QTest::newRow("fewer values than Qty")
            << 100 << PollValues(QVariantList{5, 65535}) << false << 4 << "Signed"
            << "100 5 0x0005/101 -1 0xFFFF/102 --- ---/103 --- ---";
        QTest::newRow("more bits than Qty")
            << 0 << PollValues(QVariantList{true, false, true, false, false, false, false, false})
            << true << 3 << "Binary"
            << "0 1 0x01/1 0 0x00/2 1 0x01";
        QTest::newRow("no values past 65535") << 65534 << PollValues() << false << 3 << "Unsigned"
                                              << "65534 --- ---/65535 --- ---/65536 --- ---";
        QTest::newRow("one bad value")
            << 7 << PollValues(QVariantList{1, QString("x"), 3}) << false << 3 << "Unsigned"
            << "7 1 0x0001/8 Err Err/9 3 0x0003";
        QTest::newRow("empty list") << 0 << PollValues(QVariantList{}) << false << 1 << "Unsigned"
                                    << "0 --- ---";
    }
    void whole_results() {
        QFETCH(int, start);
        QFETCH(PollValues, values);
        QFETCH(bool, is_bits);
        QFETCH(int, qty);
        QFETCH(QString, format);
        QFETCH(QString, rows);
        QStringList shown;
        for (const RowTexts& row : render_rows(start, values, is_bits, qty, format)) {
            shown << row.address + " " + row.value.formatted + " " + row.value.hex;
        }
        QCOMPARE(shown.join('/'), rows);
    }
};

QTEST_GUILESS_MAIN(TestTableRender)
#include "tst_table_render.moc"
