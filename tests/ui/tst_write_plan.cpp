// What the Write button sends for the command, the format and the text typed,
// and what it refuses to send.
#include <QtTest>

#include "ui/write_plan.h"

using namespace korvane;
using values::Format;
using values::WordOrder;

// QTest::addColumn and QFETCH find a column's type through Qt's meta types, so the two enums are
// declared to them here. The macro specializes a Qt template and has to stand outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(values::Format)
Q_DECLARE_METATYPE(values::WordOrder)

namespace {

// The function code as the traffic log shows it: "06".
QString function_of(Function function) {
    // The cast to int gives arg a number to write in base 16, filled to two digits: 16 becomes
    // "10", which is Write Multiple Registers and not a decimal ten.
    return QString("%1").arg(int(function), 2, 16, QChar('0')).toUpper();
}

// Four hex digits for each register, with a space between them, so that a swap of bytes or of
// words can be read straight from a failed comparison: 0x43C8 and 0 give "43C8 0000".
QString registers_of(const std::vector<std::uint16_t>& registers) {
    QStringList words;
    for (const std::uint16_t word : registers)
        words << QString("%1").arg(word, 4, 16, QChar('0')).toUpper();
    return words.join(' ');
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is no test itself: it
// fills the table for the slot of the same name, which then runs once for each row.
class TestWritePlan : public QObject {
    Q_OBJECT
private slots:
    // Rows are written in the order of the columns added here, and sent() fetches the cells by
    // these column names. A new column needs a cell in each row and a QFETCH in sent().
    void sent_data() {
        QTest::addColumn<int>("cmd_idx");
        QTest::addColumn<Format>("format");
        QTest::addColumn<WordOrder>("order");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("registers");
        QTest::addColumn<QString>("what");
        // A 16-bit format keeps Write Single Register.
        QTest::newRow("Unsigned 65535") << 0 << Format::unsigned16 << WordOrder::abcd << "65535"
                                        << "06"
                                        << "FFFF"
                                        << "65535 to register 100";
        // The two's complement of -5 in 16 bits is 65536 - 5 = 65531, or FFFB. The row asks for
        // DCBA and still expects FFFB: the order does not touch a 16-bit number.
        QTest::newRow("Signed -5") << 0 << Format::signed16 << WordOrder::dcba << "-5"
                                   << "06"
                                   << "FFFB"
                                   << "-5 to register 100";
        // The 0x form is taken under a decimal format too, and the description gives the value
        // read, 16, not the text typed.
        QTest::newRow("hex under Unsigned") << 0 << Format::unsigned16 << WordOrder::abcd << "0x10"
                                            << "06"
                                            << "0010"
                                            << "16 to register 100";
        // The digits are read in base 2, so "101" is 5. The description pads them to the
        // register's 16 bits.
        QTest::newRow("Binary") << 0 << Format::binary16 << WordOrder::abcd << "101"
                                << "06"
                                << "0005"
                                << "0000000000000101 to register 100";
        // A wide value goes in one Write Multiple Registers, in the order shown.
        QTest::newRow("Float32 ABCD") << 0 << Format::float32 << WordOrder::abcd << "400"
                                      << "10"
                                      << "43C8 0000"
                                      << "400.0 to register 100";
        // CDAB swaps the two registers and leaves the bytes within each alone. The text is in
        // exponent form here, and 4e2 is the same 400 as in the row above.
        QTest::newRow("Float32 CDAB") << 0 << Format::float32 << WordOrder::cdab << "4e2"
                                      << "10"
                                      << "0000 43C8"
                                      << "400.0 to register 100";
        // BADC keeps the registers in place and swaps the bytes within each: 43C8 becomes C843.
        QTest::newRow("Float32 BADC") << 0 << Format::float32 << WordOrder::badc << "400.0"
                                      << "10"
                                      << "C843 0000"
                                      << "400.0 to register 100";
        // DCBA does both swaps, so all four bytes are reversed: 43 C8 00 00 goes out as 00 00 C8
        // 43.
        QTest::newRow("Float32 DCBA") << 0 << Format::float32 << WordOrder::dcba << "400.0"
                                      << "10"
                                      << "0000 C843"
                                      << "400.0 to register 100";
        // -123456789 is 0xF8A432EB.
        QTest::newRow("Int32 CDAB") << 0 << Format::int32 << WordOrder::cdab << "-123456789"
                                    << "10"
                                    << "32EB F8A4"
                                    << "-123456789 to register 100";
        // Four registers from one text. Each pair of hex digits differs from the others, so a byte
        // in the wrong place would show.
        QTest::newRow("UInt64 ABCD")
            << 0 << Format::uint64 << WordOrder::abcd << "0x1122334455667788"
            << "10"
            << "1122 3344 5566 7788"
            << "1234605616436508552 to register 100";
        // Text: as many registers as it needs, the last padded with 00.
        QTest::newRow("ASCII") << 0 << Format::ascii << WordOrder::abcd << "KOR"
                               << "10"
                               << "4B4F 5200"
                               << "\"KOR\" to register 100";
        // Input registers are not written: Write writes the holding register, and says so.
        QTest::newRow("input registers") << 1 << Format::float32 << WordOrder::abcd << "400"
                                         << "10"
                                         << "43C8 0000"
                                         << "400.0 to holding register 100";
        // A coil is on for any number but 0, whatever the format.
        QTest::newRow("coil on") << 2 << Format::float64 << WordOrder::abcd << "65535"
                                 << "05"
                                 << "0001"
                                 << "1 to coil 100";
        // Under ASCII the text "0" would be the character 30 hex. A coil ignores the format and
        // reads the number 0, so the register is 0000. Command indexes 2 and 3 both lead to a coil
        // write.
        QTest::newRow("coil off") << 3 << Format::ascii << WordOrder::abcd << "0"
                                  << "05"
                                  << "0000"
                                  << "0 to coil 100";
    }
    void sent() {
        QFETCH(int, cmd_idx);
        QFETCH(Format, format);
        QFETCH(WordOrder, order);
        QFETCH(QString, text);
        QFETCH(QString, function);
        QFETCH(QString, registers);
        QFETCH(QString, what);
        // The address is 100 for each row, which is why the descriptions in the table end in 100.
        const WritePlan plan = plan_write(cmd_idx, format, order, 100, text);
        // QVERIFY2 leaves the slot when the request is empty and prints the plan's own reason, so
        // the lines below dereference only a request that is there.
        QVERIFY2(plan.request, qPrintable(plan.error));
        QCOMPARE(function_of(plan.request->function), function);
        QCOMPARE(plan.request->address, 100);
        QCOMPARE(registers_of(plan.request->registers), registers);
        QCOMPARE(plan.what, what);
    }

    // A value the format cannot hold, or text that is no value, is refused
    // with a reason, and nothing is made to be sent. (The field of old turned
    // "-5" into 5, "70000" into 7000 and "0x10" into 10.)
    void refused_data() {
        // There is no column for the word order, as refused() passes ABCD for each row.
        QTest::addColumn<int>("cmd_idx");
        QTest::addColumn<Format>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");  // a phrase of it
        QTest::newRow("-5 under Unsigned") << 0 << Format::unsigned16 << "-5"
                                           << "0 to 65535";
        QTest::newRow("70000 under Unsigned") << 0 << Format::unsigned16 << "70000"
                                              << "0 to 65535";
        // 40000 would fit into 16 bits, but as a signed number those bits are -25536. It is
        // refused, not wrapped.
        QTest::newRow("40000 under Signed") << 0 << Format::signed16 << "40000"
                                            << "-32768 to 32767";
        QTest::newRow("a comma for decimals") << 0 << Format::float32 << "1,5"
                                              << "point";
        // Hex digits stand for an integer, so a floating-point format refuses them, though 0x10
        // passes under Unsigned.
        QTest::newRow("hex under Float32") << 0 << Format::float32 << "0x1F"
                                           << "integer";
        QTest::newRow("no number") << 0 << Format::int32 << "abc"
                                   << "-2147483648";
        QTest::newRow("nothing typed") << 0 << Format::unsigned16 << ""
                                       << "no value";
        QTest::newRow("past Float32") << 0 << Format::float32 << "1e39"
                                      << "3.4028235e+38";
        // In sent_data 65535 turns a coil on, but a negative number is refused and does not count
        // as "not 0".
        QTest::newRow("a coil of -1") << 2 << Format::unsigned16 << "-1"
                                      << "coil";
        // Two characters go into a register, and one Write Multiple Registers carries at most 123
        // registers, so 246 characters fit and the 247th would need a 124th register.
        QTest::newRow("text past 246 characters")
            << 0 << Format::ascii << QString(247, 'a') << "246";
    }
    void refused() {
        QFETCH(int, cmd_idx);
        QFETCH(Format, format);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const WritePlan plan = plan_write(cmd_idx, format, WordOrder::abcd, 100, text);
        QVERIFY(!plan.request);
        // Only a phrase is looked for, so the rest of the message may be reworded without touching
        // the table.
        QVERIFY2(plan.error.contains(reason), qPrintable(plan.error));
    }
};

// The guiless main makes a QCoreApplication, so the test runs without a display. The moc file is
// included below because a class with Q_OBJECT that is defined in a .cpp file needs its generated
// code in the same file.
QTEST_GUILESS_MAIN(TestWritePlan)
#include "tst_write_plan.moc"
