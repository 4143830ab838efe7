// The traffic log's kept lines, without a window: Keep's bound, marks, and
// the text a saved log holds.
#include <QBuffer>
#include <QtTest>

#include "ui/log_lines.h"

using namespace korvane;

namespace {

// "a|b|c" as lines; "c!" marks c as a fault.
LogLines lines_of(const QString& spec) {
    LogLines lines;
    // Splitting an empty string still gives one empty part, so without this return an empty spec
    // would build a log of one blank line instead of no lines.
    if (spec.isEmpty())
        return lines;
    for (const QString& line : spec.split('|')) {
        if (line.endsWith('!')) {
            lines.append(line.chopped(1).toLatin1());
            // The mark lands on the line appended last, so the append has to come first. For "c!"
            // the stored text is "c" and the fault is "fault of c".
            lines.mark_last(LineMark::fault, "fault of " + line.chopped(1));
        } else {
            lines.append(line.toLatin1());
        }
    }
    return lines;
}

// Turns a log back into the notation lines_of reads, so a row can state its result as text. Any
// mark becomes "!", whatever its kind, and the fault text is not compared here.
QString spec_of(const LogLines& lines) {
    QStringList parts;
    for (qsizetype i = 0; i < lines.size(); ++i)
        parts << QString::fromLatin1(lines.at(i).text) + (lines.at(i).mark ? "!" : "");
    return parts.join('|');
}

}  // namespace

class TestLogLines : public QObject {
    Q_OBJECT
private slots:
    void keep_at_most_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("gone");
        QTest::addColumn<QString>("kept");
        QTest::newRow("under the bound") << "a|b|c" << 5 << 0 << "a|b|c";
        QTest::newRow("at the bound") << "a|b|c" << 3 << 0 << "a|b|c";
        QTest::newRow("the oldest go") << "a|b|c|d" << 2 << 2 << "c|d";
        // Three lines with a bound of 2 lose one: "a" goes together with its mark, while "c" keeps
        // its own at its new index 1.
        QTest::newRow("a mark goes with its line") << "a!|b|c!" << 2 << 1 << "b|c!";
        QTest::newRow("a mark stays with its line") << "a|b!|c" << 2 << 1 << "b!|c";
        QTest::newRow("none kept") << "a|b" << 0 << 2 << "";
        QTest::newRow("empty") << "" << 1 << 0 << "";
    }
    void keep_at_most() {
        QFETCH(QString, lines);
        QFETCH(int, keep);
        QFETCH(int, gone);
        QFETCH(QString, kept);
        LogLines log = lines_of(lines);
        // The return value is the number of lines dropped, not the number left.
        QCOMPARE(int(log.keep_at_most(keep)), gone);
        QCOMPARE(spec_of(log), kept);
    }

    void marks() {
        LogLines log;
        // With no line to hold it, the mark is dropped: it neither adds a line nor waits for the
        // next one.
        log.mark_last(LineMark::timed_out, "no line to mark");
        QVERIFY(log.empty());
        log.append("TX line");
        log.append("RX line");
        log.mark_last(LineMark::exception, "Modbus exception 2 (Illegal Data Address)");
        QVERIFY(!log.at(0).mark);
        QCOMPARE(log.at(1).mark, std::optional(LineMark::exception));
        QCOMPARE(log.at(1).fault, QString("Modbus exception 2 (Illegal Data Address)"));
        // A later verdict on the same line replaces the first.
        log.mark_last(LineMark::fault, "CRC mismatch");
        QCOMPARE(log.at(1).mark, std::optional(LineMark::fault));
        QCOMPARE(log.at(1).fault, QString("CRC mismatch"));
    }

    void longest() {
        LogLines log = lines_of("abc|abcdefg|ab");
        QCOMPARE(int(log.longest()), 7);
        // Only "ab" is left, yet longest() still gives the 7 of the dropped "abcdefg"; clear() is
        // what resets it.
        log.keep_at_most(1);
        QCOMPARE(int(log.longest()), 7);  // a bound for the view's width, not a measure
        log.clear();
        QCOMPARE(int(log.longest()), 0);
        QVERIFY(log.empty());
    }

    // Lines across the chunks their bytes lie in, as the oldest go, and a
    // line longer than a chunk.
    void lines_across_chunks() {
        // Each line is 300 bytes, dots and then its number, so 2000 of them take 600,000 bytes and
        // a line read from the wrong place shows a wrong number.
        auto line = [](int n) { return QByteArray::number(n).rightJustified(300, '.'); };
        LogLines log;
        for (int n = 0; n < 2000; ++n)
            log.append(line(n));
        log.mark_last(LineMark::timed_out, "the last");
        QCOMPARE(int(log.keep_at_most(700)), 1300);
        QCOMPARE(int(log.size()), 700);
        for (int i = 0; i < 700; ++i)
            QCOMPARE(log.at(i).text, QByteArrayView(line(1300 + i)));
        QCOMPARE(log.at(699).fault, QString("the last"));
        const QByteArray long_line(300 * 1024, 'x');
        log.append(long_line);
        log.append(line(2000));
        // 700 kept lines and two new ones make 702, so a bound of 2 drops 700, the marked line
        // among them.
        QCOMPARE(int(log.keep_at_most(2)), 700);
        QCOMPARE(log.at(0).text, QByteArrayView(long_line));
        QCOMPARE(log.at(1).text, QByteArrayView(line(2000)));
        // The dropped line's mark must not pass to a line that moves up.
        QVERIFY(!log.at(0).mark);
        QCOMPARE(int(log.longest()), long_line.size());
    }

    void written_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("one line") << "[t] TX: 01" << QByteArray("[t] TX: 01");
        QTest::newRow("a line end between, none after")
            << "[t] TX: 01|[t] RX: 02 03|[t] ... 1 byte in 1 chunk not shown"
            << QByteArray("[t] TX: 01\n[t] RX: 02 03\n[t] ... 1 byte in 1 chunk not shown");
    }
    void written() {
        QFETCH(QString, lines);
        QFETCH(QByteArray, file);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(lines_of(lines).write(buffer));
        QCOMPARE(buffer.data(), file);
    }

    // A device that takes a write short: the write fails.
    void short_write_fails() {
        QBuffer closed;
        // The buffer was never opened, so it accepts no bytes.
        QVERIFY(!lines_of("a|b").write(closed));
        // An empty log has nothing to write, so it succeeds even on a device that is not open.
        QVERIFY(lines_of("").write(closed));
    }
};

// Runs on a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestLogLines)
#include "tst_log_lines.moc"
