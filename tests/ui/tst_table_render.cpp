// Rendering of poll results into the texts of the data table, and the values
// a poll shows for the chart and a recording.
#include <QtTest>

#include "ui/table_render.h"

using namespace korvane;
using values::Format;
using values::WordOrder;

// Feeds lists of raw registers or bits to render_poll() and checks the texts, roles and values it
// returns, without a window or a device. Whole polls are flattened by rows_of() into one line of
// text, so a data row can state its expected table as a string. Formats are named by text in the
// data and turned into enum values by format_named(). The metatype declarations let the enums be
// held in a QVariant, as test data columns require. The tests share no state and can run in any
// order.
Q_DECLARE_METATYPE(values::Format)
Q_DECLARE_METATYPE(values::WordOrder)

namespace {

// Joins the cells of a row with spaces and the rows with '/'. Empty cells are dropped, so a row
// with only its hex reads "102 0x1234"; the text does not tell which cell was empty.
QString rows_of(const RenderedPoll& poll) {
    QStringList shown;
    for (const RowTexts& row : poll.rows) {
        QStringList cells{row.address, row.value.formatted, row.value.hex};
        cells.removeAll(QString());
        shown << cells.join(' ');
    }
    return shown.join('/');
}

Format format_named(const QString& name) {
    // The name must be one that values::format_named() knows, since its result is dereferenced
    // directly.
    return *values::format_named(name.toStdString());
}

}  // namespace

class TestTableRender : public QObject {
    Q_OBJECT
private slots:
    // The 16-bit formats render as they always have.
    void registers_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hex");
        // One raw value with its text in the three 16-bit formats. Only the low 16 bits count, so
        // -1 and 65535 both show 0xFFFF. Signed takes 65536 off from 32768 upwards: 48879 becomes
        // -16657.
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
        // "12" could be converted to a number, yet it is an error: the type of the value decides,
        // not its content.
        QTest::newRow("text is no number") << QVariant("12") << "Unsigned"
                                           << "Err"
                                           << "Err";
        // An empty value inside the list is an error, unlike a value that is absent from the list,
        // which shows as "---".
        QTest::newRow("no value at all") << QVariant() << "Signed"
                                         << "Err"
                                         << "Err";
    }
    void registers() {
        QFETCH(QVariant, value);
        QFETCH(QString, format);
        QFETCH(QString, shown);
        QFETCH(QString, hex);
        // The order plays no part for a 16-bit value.
        for (const WordOrder order : values::all_orders) {
            const RenderedPoll poll =
                render_poll(0, QVariantList{value}, false, 1, format_named(format), order);
            QCOMPARE(poll.rows.first().value, (ValueTexts{shown, hex}));
            // Holds for the "Err" rows too: a bad value keeps the role of a value.
            QCOMPARE(poll.rows.first().role, RowRole::value);
        }
    }

    void bits_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("hex");
        QTest::newRow("set") << QVariant(true) << "1"
                             << "0x01";
        QTest::newRow("clear") << QVariant(false) << "0"
                               << "0x00";
        // Stands where a bit should be and is neither true nor false, so it must give an error and
        // not count as a clear bit.
        QTest::newRow("list entry") << QVariant(QVariantList{}) << "Err"
                                    << "Err";
    }
    void bits() {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QFETCH(QString, hex);
        // The format plays no part for bits, the wide ones neither.
        for (const Format format : values::all_formats) {
            // A single bit with a wide format would be a cut group if the format were applied; it
            // has to show as a whole value instead.
            QCOMPARE(render_poll(0, QVariantList{value}, true, 1, format, WordOrder::cdab)
                         .rows.first()
                         .value,
                     (ValueTexts{shown, hex}));
        }
    }

    // Qty alone sets the number of rows: absent values are filled with "---" and surplus ones left
    // out.
    void whole_results_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<PollValues>("values");
        QTest::addColumn<bool>("is_bits");
        QTest::addColumn<int>("qty");
        QTest::addColumn<QString>("format");
        QTest::addColumn<WordOrder>("order");
        QTest::addColumn<QString>("rows");
        // Two values for four rows: 102 and 103 have none.
        QTest::newRow("fewer values than Qty")
            << 100 << PollValues(QVariantList{5, 65535}) << false << 4 << "Signed"
            << WordOrder::abcd << "100 5 0x0005/101 -1 0xFFFF/102 --- ---/103 --- ---";
        // Coils arrive packed eight to a byte, so a request for three can yield eight; only the
        // first three are shown.
        QTest::newRow("more bits than Qty")
            << 0 << PollValues(QVariantList{true, false, true, false, false, false, false, false})
            << true << 3 << "Binary" << WordOrder::abcd << "0 1 0x01/1 0 0x00/2 1 0x01";
        // Addresses just count on from the start, here to 65536, past the last 16-bit address.
        QTest::newRow("no values past 65535")
            << 65534 << PollValues() << false << 3 << "Unsigned" << WordOrder::abcd
            << "65534 --- ---/65535 --- ---/65536 --- ---";
        // The error stays in its own row, and the values around it render normally.
        QTest::newRow("one bad value")
            << 7 << PollValues(QVariantList{1, QString("x"), 3}) << false << 3 << "Unsigned"
            << WordOrder::abcd << "7 1 0x0001/8 Err Err/9 3 0x0003";
        // A poll that returned an empty list shows the same "---" as one without a result.
        QTest::newRow("empty list") << 0 << PollValues(QVariantList{}) << false << 1 << "Unsigned"
                                    << WordOrder::abcd << "0 --- ---";
        // 400.0 is 0x43C80000; a Float32 poll of Register 100, Qty 4: two values.
        QTest::newRow("Float32, two groups")
            << 100 << PollValues(QVariantList{0x43C8, 0x0000, 0xC2F6, 0xE979}) << false << 4
            << "Float32" << WordOrder::abcd
            << "100 400.0 0x43C80000/101 part of 100/102 -123.456 0xC2F6E979/103 part of 102";
        // The low word comes first here. The words are swapped before decoding, and the hex shows
        // the swapped 0x43C80000, not the order in which the registers arrived.
        QTest::newRow("Float32 word-swapped")
            << 100 << PollValues(QVariantList{0x0000, 0x43C8}) << false << 2 << "Float32"
            << WordOrder::cdab << "100 400.0 0x43C80000/101 part of 100";
        // Qty cuts the last group: its register shows its hex alone.
        QTest::newRow("Qty cuts a Float32")
            << 100 << PollValues(QVariantList{0x43C8, 0x0000, 0x1234}) << false << 3 << "Float32"
            << WordOrder::abcd << "100 400.0 0x43C80000/101 part of 100/102 0x1234";
        // Qty lowered while a request for more was on its way: the values past
        // it are not shown, and one of them cuts the group.
        QTest::newRow("Qty lower than the values")
            << 0 << PollValues(QVariantList{0, 0, 0, 1, 5, 6}) << false << 3 << "Int64"
            << WordOrder::abcd << "0 0x0000/1 0x0000/2 0x0000";
        // One bad register spoils the whole group: the error is in its first row, and the second
        // still only points to it.
        QTest::newRow("Int32, a register no number")
            << 10 << PollValues(QVariantList{0xFFFF, QString("x")}) << false << 2 << "Int32"
            << WordOrder::abcd << "10 Err Err/11 part of 10";
        // A register holds two characters: 0x4B and 0x4F are K and O. The zero byte of 0x5200 has
        // no printable character and shows as a dot.
        QTest::newRow("ASCII, a register a row")
            << 0 << PollValues(QVariantList{0x4B4F, 0x5200}) << false << 3 << "ASCII"
            << WordOrder::abcd << "0 KO 0x4B4F/1 R. 0x5200/2 --- ---";
        // Without values nothing is grouped, so no row becomes "part of" another although Float64
        // spans four registers.
        QTest::newRow("an error, Float64")
            << 0 << PollValues() << false << 5 << "Float64" << WordOrder::dcba
            << "0 --- ---/1 --- ---/2 --- ---/3 --- ---/4 --- ---";
    }
    void whole_results() {
        QFETCH(int, start);
        QFETCH(PollValues, values);
        QFETCH(bool, is_bits);
        QFETCH(int, qty);
        QFETCH(QString, format);
        QFETCH(WordOrder, order);
        QFETCH(QString, rows);
        QCOMPARE(rows_of(render_poll(start, values, is_bits, qty, format_named(format), order)),
                 rows);
    }

    // Each row says what it is to its value: a continuation never reads as a
    // value of its own.
    void roles() {
        // Three registers for a Qty of 4 give all four roles at once: 100 and 101 form a Float32,
        // 102 lacks its second half, and 103 has no data.
        const RenderedPoll poll = render_poll(100, QVariantList{0x43C8, 0x0000, 0x1234}, false, 4,
                                              Format::float32, WordOrder::abcd);
        QCOMPARE(poll.rows[0].role, RowRole::value);
        QCOMPARE(poll.rows[1].role, RowRole::part_of);
        QCOMPARE(poll.rows[2].role, RowRole::cut_short);
        QCOMPARE(poll.rows[3].role, RowRole::missing);
    }

    // The addresses of the values a block shows, as the format groups it.
    void addresses_of_the_values() {
        // Two registers make a Float32, so five give values at 100 and 102; the fifth, at 104, is
        // left over and gets no address.
        QCOMPARE(value_addresses(100, 5, false, Format::float32), (std::vector<int>{100, 102}));
        QCOMPARE(value_addresses(0, 8, false, Format::float64), (std::vector<int>{0, 4}));
        // An Int64 needs four registers, so three hold no value at all.
        QCOMPARE(value_addresses(0, 3, false, Format::int64), std::vector<int>{});
        // Bits are not grouped, so each has its own address even with a format of four registers.
        QCOMPARE(value_addresses(7, 3, true, Format::float64), (std::vector<int>{7, 8, 9}));
        QCOMPARE(value_addresses(7, 2, false, Format::ascii), (std::vector<int>{7, 8}));
    }

    // The values a poll shows, one a value, by its first address: what the
    // chart draws and a recording writes.
    void shown_values() {
        // The fifth register, 7, starts a group that is never completed, so it adds no value and
        // the count below is 2.
        const RenderedPoll floats =
            render_poll(100, QVariantList{0x43C8, 0x0000, 0xC2F6, 0xE979, 7}, false, 5,
                        Format::float32, WordOrder::abcd);
        QCOMPARE(floats.values.size(), std::size_t(2));
        QCOMPARE(floats.values[0], (ShownValue{100, "400.0", 400.0}));
        QCOMPARE(floats.values[1].address, 102);
        QCOMPARE(floats.values[1].text, QString("-123.456"));
        // The number is optional and must be present before it is read. -123.456 has no exact
        // binary form, so the double is narrowed to float before comparing; against the double
        // literal it would differ. 400.0 is exact and needs no such step.
        QVERIFY(floats.values[1].number && float(*floats.values[1].number) == -123.456f);

        const RenderedPoll bits =
            render_poll(5, QVariantList{true, false}, true, 2, Format::float64, WordOrder::abcd);
        QCOMPARE(bits.values.size(), std::size_t(2));
        // A bit carries a number as well as its text, so it can be drawn on the chart.
        QCOMPARE(bits.values[1], (ShownValue{6, "0", 0.0}));

        const RenderedPoll text =
            render_poll(0, QVariantList{0x4B4F}, false, 1, Format::ascii, WordOrder::abcd);
        QCOMPARE(text.values.size(), std::size_t(1));
        QCOMPARE(text.values[0].text, QString("KO"));
        // Text has no numeric value, and the empty number says so where a 0 would look like a
        // reading.
        QVERIFY(!text.values[0].number);

        // The table still has rows of "---" for such a poll, but there is nothing to draw or
        // record.
        QVERIFY(render_poll(0, PollValues(), false, 4, Format::unsigned16, WordOrder::abcd)
                    .values.empty());
    }
};

// Only texts and numbers are tested, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestTableRender)
#include "tst_table_render.moc"
