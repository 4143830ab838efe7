// Frames and answers as bytes, with vectors from the Modbus standard and from
// frames captured off working links.
#include <QtTest>

#include "fault_kinds.h"
#include "link/hex_text.h"
#include "modbus/crc16.h"
#include "modbus/pdu.h"
#include "modbus/rtu_framing.h"
#include "modbus/tcp_framing.h"

using namespace korvane;
using namespace korvane::modbus;
using korvane::test::Outcome;
using korvane::test::succeeded;

Q_DECLARE_METATYPE(korvane::Bytes)

namespace {

Bytes hex(const char* text) {
    Bytes bytes;
    const QByteArray raw = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    for (char c : raw)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

QString text_of(const Bytes& bytes) {
    return QString::fromStdString(hex_text(bytes));
}

}  // namespace

class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void crc_data() {
        QTest::addColumn<Bytes>("frame");
        QTest::addColumn<int>("crc");
        // Modbus over Serial Line V1.02, 6.2.2: "02 07" gives 0x1241.
        QTest::newRow("02 07") << hex("02 07") << 0x1241;
        QTest::newRow("01 03 00 00 00 0A") << hex("01 03 00 00 00 0A") << 0xCDC5;
        QTest::newRow("empty") << Bytes{} << 0xFFFF;
    }
    void crc() {
        QFETCH(Bytes, frame);
        QFETCH(int, crc);
        QCOMPARE(int(crc16(frame)), crc);
    }

    void rtu_request_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("slave");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("frame");
        QTest::newRow("01 03 00 00 00 0A C5 CD") << 3 << 1 << 0 << 10 << "01 03 00 00 00 0A C5 CD";
        QTest::newRow("02 07 sent as 41 12") << 7 << 2 << -1 << -1 << "02 07 41 12";
    }
    void rtu_request() {
        QFETCH(int, function);
        QFETCH(int, slave);
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(QString, frame);
        Bytes pdu{static_cast<std::uint8_t>(function)};
        if (address >= 0) {
            pdu = encode_request(
                Request{Function(function), std::uint16_t(address), std::uint16_t(value)});
        }
        QCOMPARE(text_of(rtu_frame(std::uint8_t(slave), pdu)), frame);
    }

    // The request PDUs of MODBUS Application Protocol V1.1b3, 6.1 to 6.6.
    void request_pdu_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("pdu");
        QTest::newRow("01 00 13 00 13") << 1 << 0x13 << 0x13 << "01 00 13 00 13";
        QTest::newRow("02 00 C4 00 16") << 2 << 0xC4 << 0x16 << "02 00 C4 00 16";
        QTest::newRow("03 00 6B 00 03") << 3 << 0x6B << 3 << "03 00 6B 00 03";
        QTest::newRow("04 00 08 00 01") << 4 << 8 << 1 << "04 00 08 00 01";
        QTest::newRow("05 00 AC FF 00") << 5 << 0xAC << 0xFF00 << "05 00 AC FF 00";
        QTest::newRow("06 00 01 00 03") << 6 << 1 << 3 << "06 00 01 00 03";
    }
    void request_pdu() {
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(QString, pdu);
        QCOMPARE(text_of(encode_request(
                     Request{Function(function), std::uint16_t(address), std::uint16_t(value)})),
                 pdu);
    }

    void answer_pdu_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<Bytes>("answer");
        QTest::addColumn<QString>("values");  // registers or bits, or the text the user reads
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("code");  // of an exception
        QTest::newRow("01 03 CD 6B 05")
            << 1 << 0x13 << 0x13 << hex("01 03 CD 6B 05") << "1 0 1 1 0 0 1 1 1 1 0 1 0 1 1 0 1 0 1"
            << succeeded << 0;
        QTest::newRow("02 03 AC DB 35")
            << 2 << 0xC4 << 0x16 << hex("02 03 AC DB 35")
            << "0 0 1 1 0 1 0 1 1 1 0 1 1 0 1 1 1 0 1 0 1 1" << succeeded << 0;
        QTest::newRow("03 06 02 2B 00 00 00 64")
            << 3 << 0x6B << 3 << hex("03 06 02 2B 00 00 00 64") << "555 0 100" << succeeded << 0;
        QTest::newRow("04 02 00 0A") << 4 << 8 << 1 << hex("04 02 00 0A") << "10" << succeeded << 0;
        QTest::newRow("05 00 AC FF 00")
            << 5 << 0xAC << 0xFF00 << hex("05 00 AC FF 00") << "" << succeeded << 0;
        QTest::newRow("06 00 01 00 03")
            << 6 << 1 << 3 << hex("06 00 01 00 03") << "" << succeeded << 0;
        QTest::newRow("83 02") << 3 << 0 << 1 << hex("83 02")
                               << "Modbus exception 2 (Illegal Data Address)"
                               << Outcome(FaultKind::exception) << 2;
        QTest::newRow("81 01") << 1 << 0 << 1 << hex("81 01")
                               << "Modbus exception 1 (Illegal Function)"
                               << Outcome(FaultKind::exception) << 1;
        QTest::newRow("84 0B") << 4 << 0 << 1 << hex("84 0B")
                               << "Modbus exception 11 (Gateway Target Device Failed to Respond)"
                               << Outcome(FaultKind::exception) << 11;
        QTest::newRow("83 07 unknown code")
            << 3 << 0 << 1 << hex("83 07") << "Modbus exception 7 (Unknown)"
            << Outcome(FaultKind::exception) << 7;
        QTest::newRow("04 02 00 0A to a 03") << 3 << 8 << 1 << hex("04 02 00 0A")
                                             << "wrong function code 0x04 in answer, expected 0x03"
                                             << Outcome(FaultKind::wrong_function) << 0;
        QTest::newRow("03 04 for one register")
            << 3 << 0 << 1 << hex("03 04 00 01 00 02")
            << "byte count 4 does not match quantity 1 (expected 2)"
            << Outcome(FaultKind::bad_length) << 0;
        QTest::newRow("03 02 short data")
            << 3 << 0 << 1 << hex("03 02 00") << "answer holds 1 data bytes, byte count says 2"
            << Outcome(FaultKind::bad_length) << 0;
        QTest::newRow("06 echo of other value") << 6 << 1 << 3 << hex("06 00 01 00 04")
                                                << "write echo differs: address 1 value 0x0004, "
                                                   "sent address 1 value 0x0003"
                                                << Outcome(FaultKind::bad_echo) << 0;
        QTest::newRow("05 echo of other address")
            << 5 << 0xAC << 0xFF00 << hex("05 00 AD FF 00")
            << "write echo differs: address 173 value 0xFF00, "
               "sent address 172 value 0xFF00"
            << Outcome(FaultKind::bad_echo) << 0;
        QTest::newRow("empty") << 3 << 0 << 1 << Bytes{} << "empty answer"
                               << Outcome(FaultKind::bad_length) << 0;
    }
    void answer_pdu() {
        QFETCH(int, function);
        QFETCH(int, address);
        QFETCH(int, value);
        QFETCH(Bytes, answer);
        QFETCH(QString, values);
        QFETCH(Outcome, outcome);
        QFETCH(int, code);
        const Answer decoded = decode_answer(
            Request{Function(function), std::uint16_t(address), std::uint16_t(value)}, answer);
        QCOMPARE(decoded.fault ? Outcome(decoded.fault->kind) : succeeded, outcome);
        QCOMPARE(decoded.fault ? int(decoded.fault->exception_code) : 0, code);
        QStringList shown;
        if (decoded.fault) {
            shown << QString::fromStdString(decoded.fault->text);
        }
        for (auto r : decoded.registers)
            shown << QString::number(r);
        for (bool b : decoded.bits)
            shown << (b ? "1" : "0");
        QCOMPARE(shown.join(' '), values);
    }

    void rtu_answer_data() {
        QTest::addColumn<Bytes>("adu");
        QTest::addColumn<int>("length");     // -1: not known yet
        QTest::addColumn<QString>("shown");  // values, or the text the user reads
        QTest::addColumn<Outcome>("outcome");
        // Read of 3 holding registers from slave 1.
        QTest::newRow("good") << hex("01 03 06 02 2B 00 00 00 64 05 7A") << 11 << "555 0 100"
                              << succeeded;
        QTest::newRow("one byte") << hex("01") << -1 << "" << succeeded;
        QTest::newRow("no byte count yet") << hex("01 03") << -1 << "" << succeeded;
        QTest::newRow("exception")
            << hex("01 83 02 C0 F1") << 5 << "Modbus exception 2 (Illegal Data Address)"
            << Outcome(FaultKind::exception);
        QTest::newRow("bad CRC") << hex("01 03 06 02 2B 00 00 00 64 05 7B") << 11
                                 << "CRC mismatch (received 0x7B05, computed 0x7A05)"
                                 << Outcome(FaultKind::crc);
        QTest::newRow("other slave")
            << hex("02 03 06 02 2B 00 00 00 64 11 8A") << 11 << "reply from slave 2, not 1"
            << Outcome(FaultKind::wrong_slave);
        QTest::newRow("announces 255 bytes")
            << hex("01 03 FF") << 260
            << "frame longer than allowed: 260 bytes announced, at most 256"
            << Outcome(FaultKind::framing);
        QTest::newRow("answer of a write") << hex("01 06 00 01") << 8 << "" << succeeded;
        QTest::newRow("no function code")
            << hex("01 00 FF") << -1 << "unrecognised answer: function code 0x00 from slave 1"
            << Outcome(FaultKind::framing);
    }
    void rtu_answer() {
        QFETCH(Bytes, adu);
        QFETCH(int, length);
        QFETCH(QString, shown);
        QFETCH(Outcome, outcome);
        const Request request{Function::read_holding_registers, 0x6B, 3};
        const FrameScan scan = rtu_scan(adu);
        QCOMPARE(scan.size ? int(*scan.size) : -1, length);
        if (scan.status == FrameScan::Status::bad) {
            QVERIFY(scan.fault);
            QCOMPARE(Outcome(scan.fault->kind), outcome);
            QCOMPARE(QString::fromStdString(scan.fault->text), shown);
            return;
        }
        QCOMPARE(scan.status == FrameScan::Status::frame, int(adu.size()) == length);
        if (shown.isEmpty())
            return;
        const Answer decoded = rtu_decode(request, 1, adu);
        QCOMPARE(decoded.fault ? Outcome(decoded.fault->kind) : succeeded, outcome);
        QStringList texts;
        if (decoded.fault)
            texts << QString::fromStdString(decoded.fault->text);
        for (auto r : decoded.registers)
            texts << QString::number(r);
        QCOMPARE(texts.join(' '), shown);
    }

    void tcp_frame_layout() {
        const Bytes pdu = encode_request(Request{Function::read_holding_registers, 0, 10});
        QCOMPARE(text_of(tcp_frame(0x1234, 0x11, pdu)),
                 QString("12 34 00 00 00 06 11 03 00 00 00 0A"));
    }

    void mbap_scan_data() {
        QTest::addColumn<Bytes>("buffer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("whole frame") << hex("00 07 00 00 00 05 01 03 02 00 2A") << "frame 11 id 7";
        QTest::newRow("frame and more")
            << hex("00 07 00 00 00 05 01 03 02 00 2A 00") << "frame 11 id 7";
        QTest::newRow("half a header") << hex("00 07 00") << "more";
        QTest::newRow("header, part of PDU") << hex("00 07 00 00 00 05 01 03") << "more";
        QTest::newRow("protocol id 1") << hex("00 07 00 01 00 05") << "bad MBAP protocol id 1";
        QTest::newRow("length 0") << hex("00 07 00 00 00 00") << "bad MBAP length 0";
        QTest::newRow("length 1") << hex("00 07 00 00 00 01 01") << "bad MBAP length 1";
        QTest::newRow("length 255") << hex("00 07 00 00 00 FF") << "bad MBAP length 255";
        QTest::newRow("length 254") << hex("00 07 00 00 00 FE") << "more";
    }
    void mbap_scan() {
        QFETCH(Bytes, buffer);
        QFETCH(QString, outcome);
        const MbapScan scan = scan_mbap(buffer);
        QString shown;
        switch (scan.status) {
            case MbapScan::Status::need_more:
                shown = "more";
                break;
            case MbapScan::Status::bad:
                QCOMPARE(scan.fault->kind, FaultKind::framing);
                shown = QString::fromStdString(scan.fault->text);
                break;
            case MbapScan::Status::frame:
                shown = QString("frame %1 id %2").arg(*scan.size).arg(scan.transaction_id);
                break;
        }
        QCOMPARE(shown, outcome);
    }

    void tcp_unit_checked() {
        const Request request{Function::read_holding_registers, 0, 1};
        const Answer decoded = tcp_decode(request, 1, hex("00 07 00 00 00 05 02 03 02 00 2A"));
        QVERIFY(decoded.fault);
        QCOMPARE(decoded.fault->kind, FaultKind::wrong_slave);
        QCOMPARE(QString::fromStdString(decoded.fault->text), QString("reply from unit 2, not 1"));
        const Answer good = tcp_decode(request, 2, hex("00 07 00 00 00 05 02 03 02 00 2A"));
        QVERIFY(!good.fault);
        QCOMPARE(good.registers, std::vector<std::uint16_t>{42});
    }

    void hex_rendering_data() {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("00 0A FF") << Bytes{0x00, 0x0A, 0xFF} << "00 0A FF";
        QTest::newRow("one byte") << Bytes{0x5} << "05";
        QTest::newRow("none") << Bytes{} << "";
    }
    void hex_rendering() {
        QFETCH(Bytes, bytes);
        QFETCH(QString, text);
        QCOMPARE(text_of(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
