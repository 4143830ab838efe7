#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus (fuzz/corpus/rtu, fuzz/corpus/tcp): a few
exchanges of the kinds real lines show, in the input layout of fuzz_client.h."""
import os

here = os.path.dirname(os.path.abspath(__file__))


def crc(data):
    value = 0xFFFF
    for byte in data:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return bytes([value & 0xFF, value >> 8])


def rtu(slave, pdu):
    frame = bytes([slave]) + bytes(pdu)
    return frame + crc(frame)


def mbap(tid, unit, pdu):
    return bytes([tid >> 8, tid & 0xFF, 0, 0, 0, len(pdu) + 1, unit]) + bytes(pdu)


def head(function, address, value, slave, options=0, pause_4ms=0):
    return bytes([function - 1, address >> 8, address & 0xFF, value >> 8, value & 0xFF,
                  slave, options, pause_4ms])


def chunk(pause, data):
    """pause: a pause byte (below 128: 100 us steps, above: 16 ms steps)."""
    return bytes([pause, len(data)]) + bytes(data)


MS_1 = 10
MS_32 = 128 + 2
LATE = 128 + 70  # 1.12 s
LATE_1_4S = 128 + 88  # 1.41 s
LATE_2S = 128 + 125  # 2.0 s
HANG_UP = b""


def reply(delay, *chunks):
    """The slave's reply to the next request: its chunks after `delay` (a pause byte)."""
    return bytes([255, delay]) + b"".join(chunks)


def replies(delay, *chunks):
    """The same reply to each of the three requests."""
    return reply(delay, *chunks) * 3


holding_3 = [0x03, 0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64]
read_3 = rtu(1, [0x03, 0, 0x6B, 0, 3])  # the request, as an echoing adapter hands it back
answer_3 = rtu(1, holding_3)
seeds = {
    "rtu/read_holding_3": head(3, 0x6B, 3, 1) + replies(MS_1, chunk(0, answer_3)),
    "rtu/read_coils_19": head(1, 0x13, 19, 1, options=1)
    + replies(MS_1, chunk(0, rtu(1, [0x01, 0x03, 0xCD, 0x6B, 0x05]))),
    "rtu/exception": head(3, 0, 1, 1) + replies(MS_1, chunk(0, rtu(1, [0x83, 0x02]))),
    "rtu/write_register": head(6, 1, 3, 1, options=3)
    + replies(MS_1, chunk(0, rtu(1, [0x06, 0, 1, 0, 3]))),
    "rtu/write_coil": head(5, 0xAC, 1, 1) + replies(MS_1, chunk(0, rtu(1, [0x05, 0, 0xAC, 0xFF, 0]))),
    "rtu/stray_byte_first": head(3, 0x6B, 3, 1) + reply(MS_1, chunk(0, b"\x00" + answer_3))
    + reply(MS_1, chunk(0, answer_3)) + reply(MS_1, chunk(0, answer_3)),
    "rtu/late_answer": head(3, 0x6B, 3, 1) + reply(LATE, chunk(0, answer_3))
    + reply(MS_1, chunk(0, answer_3)) + reply(MS_1, chunk(0, answer_3)),
    # 1.4 s and 2 s late, every time: never an answer to a later request.
    "rtu/late_every_time": head(3, 0x6B, 3, 1) + reply(LATE_1_4S, chunk(0, answer_3))
    + reply(LATE_2S, chunk(0, answer_3)) + reply(LATE_1_4S, chunk(0, answer_3)),
    # 2.5 s and 3.9 s late, later than the silence after a time-out: the next
    # request waits until a late answer can no longer come.
    "rtu/later_than_the_silence": head(3, 0x6B, 3, 1)
    + reply(LATE_2S, chunk(128 + 31, answer_3)) + reply(LATE_2S, chunk(128 + 119, answer_3))
    + reply(LATE_2S, chunk(128 + 31, answer_3)),
    # A slow slave (0.3 s) behind noise that spoils the answer before it comes.
    "rtu/noise_before_slow_answer": head(3, 0x6B, 3, 1)
    + reply(MS_1, chunk(0, [0x07, 0x47, 0x55]), chunk(128 + 18, answer_3))
    + reply(128 + 19, chunk(0, answer_3)) * 2,
    "rtu/stray_byte_after": head(3, 0x6B, 3, 1) + replies(MS_1, chunk(0, answer_3 + b"\x00")),
    # An adapter that hands each request back before the answer.
    "rtu/echo_read": head(3, 0x6B, 3, 1) + replies(0, chunk(0, read_3), chunk(MS_1, answer_3)),
    "rtu/echo_write_silent": head(6, 1, 3, 1) + replies(0, chunk(0, rtu(1, [0x06, 0, 1, 0, 3]))),
    # The adapter is pulled out while the second request waits, then is back.
    "rtu/device_gone": head(3, 0x6B, 3, 1, pause_4ms=50) + reply(MS_1, chunk(0, answer_3))
    + reply(MS_32, chunk(0, HANG_UP)) + reply(MS_1, chunk(0, answer_3)),
    # 200 bytes of 0xFF again and again: a line that never falls silent.
    "rtu/noise": head(3, 0, 2, 1) + chunk(0, [0xFF] * 200) + bytes([0, 201]),
    "rtu/broadcast_write": head(6, 4, 9, 0, pause_4ms=30),
    "rtu/two_slaves": head(3, 0x6B, 3, 1) + replies(MS_1, chunk(0, rtu(2, holding_3) + answer_3)),
    # Devices at framings of their own (options bits 2 to 4: 8N1, 8E1, 8O1, 8N2;
    # bit 5: a device that ignores the errors of what it reads).
    "rtu/device_at_8e1": head(3, 0x6B, 3, 1, options=2 << 2) + replies(MS_1, chunk(0, answer_3)),
    "rtu/device_at_8o1_ignoring_errors": head(3, 0x6B, 3, 1, options=(3 << 2) | 0x20)
    + replies(MS_1, chunk(0, answer_3)),
    "rtu/write_to_a_device_at_8n2": head(6, 1, 3, 1, options=(4 << 2) | 1)
    + replies(MS_1, chunk(0, rtu(1, [0x06, 0, 1, 0, 3]))),
    # A write first, on an echoing adapter, to a device at 8E1; then the same
    # at 8O1 on a port that does not say which bytes had errors.
    "rtu/echo_write_to_a_device_at_8e1": head(6, 1, 3, 1, options=(2 << 2) | 0x40)
    + replies(MS_1, chunk(0, rtu(1, [0x06, 0, 1, 0, 3]))),
    "rtu/device_at_8o1_errors_unplaced": head(3, 0x6B, 3, 1, options=(3 << 2) | 0x20 | 0x80)
    + replies(MS_1, chunk(0, answer_3)),
    "tcp/read_holding_3": head(3, 0x6B, 3, 1) + b"".join(
        chunk(10, mbap(tid, 1, holding_3)) for tid in (1, 2, 3)),
    "tcp/exception": head(2, 0, 1, 1) + chunk(10, mbap(1, 1, [0x82, 0x02])),
    "tcp/other_id_then_ours": head(3, 0x6B, 3, 1) + chunk(10, mbap(7, 1, holding_3))
    + chunk(10, mbap(1, 1, holding_3)),
    "tcp/hang_up_then_answer": head(4, 8, 1, 1) + chunk(10, mbap(1, 1, [0x04, 0x02, 0, 0x0A]))
    + chunk(MS_32, HANG_UP) + chunk(MS_32, mbap(2, 1, [0x04, 0x02, 0, 0x0B])),
    "tcp/stray_byte_after": head(3, 0x6B, 3, 1) + chunk(10, mbap(1, 1, holding_3) + b"\x00")
    + chunk(MS_32, mbap(2, 1, holding_3)),
    # Each answer 1.4 s late: its transaction id tells it apart.
    "tcp/late_every_time": head(3, 0x6B, 3, 1) + b"".join(
        reply(LATE_1_4S, chunk(0, mbap(tid, 1, holding_3))) for tid in (1, 2, 3)),
    # From 0.99 s on, 18 foreign frames every 100 us: faster than they can be read.
    "tcp/flood": head(3, 0, 1, 1) + chunk(128 + 62, mbap(0x8001, 1, [0x03, 0x02, 0, 1]) * 18)
    + bytes([1, 255]),
    "tcp/write_register": head(6, 1, 3, 1) + chunk(10, mbap(1, 1, [0x06, 0, 1, 0, 3])),
}

for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds")
