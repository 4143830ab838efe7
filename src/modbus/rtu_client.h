#pragma once
#include <string>

#include "modbus/master_client.h"

namespace korvane::modbus {

// Modbus RTU on a serial line. RTU frames carry no transaction id and a
// half-duplex bus destroys a request sent into an answer, so the line's
// silence decides when a request may go: 3.5 character times after the last
// byte seen, longer after a failed answer, and after a time-out as long as the
// time-out itself, so that a late answer is never taken for a later request.
// Field hardware is handled too: an adapter that hands each request back
// (local echo), and a port whose device went away, opened again by the next
// request.
class RtuClient : public MasterClient {
public:
    // On the serial port; connect() opens it and throws ModbusError with the
    // system's reason when it cannot.
    RtuClient(std::string port, int baud, std::chrono::milliseconds timeout);
    // On a line of the caller's; the baud rate times the line's silence.
    RtuClient(LinePtr line, int baud, std::chrono::milliseconds timeout);

protected:
    Answer exchange(const Request& request, std::uint8_t slave,
                    Clock::time_point ready_by) override;
    bool is_broadcast(std::uint8_t slave) const override { return slave == 0; }
    void on_opened() override;

private:
    // The frame through send(); the deadline of its answer.
    Clock::time_point transmit_frame(const Bytes& frame);
    // One chunk through recv_until(), keeping the time the line last carried a byte.
    Bytes take(std::size_t size, Clock::time_point deadline);
    // Reads and drops what arrives until the line has been silent for `quiet`
    // since its last byte; false when it did not fall silent by `give_up`.
    bool await_silence(std::chrono::microseconds quiet, Clock::time_point give_up,
                       std::size_t& dropped);
    // What came for the frame sent, by the deadline.
    struct Received {
        Answer answer;
        bool stray_after = false;  // bytes came after its frame
        // The slave's own answer came (whole or spoilt), so none is to come:
        // a frame from it with its function, or somewhere in the bytes a whole
        // one with a good CRC.
        bool slave_answered = true;
        Bytes bytes;  // all that was read for it, but the adapter's echo
    };
    Received receive_answer(const Request& request, const Bytes& sent, std::uint8_t slave,
                            Clock::time_point deadline);
    // After the answer: how long the line must then stay silent.
    void settle_after(const Request& request, std::uint8_t slave, const Received& received,
                      Clock::time_point answer_by);
    // Whence the line's silence counts: its last byte, or the end of the
    // time of an answer still awaited.
    Clock::time_point silent_from() const;
    // A chunk dropped while the line settles (`was_waiting`: found there when
    // the request began): when the answer still awaited is in it, the line
    // settles as after any spoilt answer from here on.
    void look_for_awaited_answer(const Bytes& chunk, bool was_waiting,
                                 std::chrono::microseconds& quiet);

    const int baud_;
    const std::chrono::microseconds inter_frame_delay_;
    const std::chrono::microseconds byte_time_;
    // When the line last fell silent: the end of the last byte sent or seen.
    Clock::time_point quiet_since_{};
    // How long the line must be silent before the next request: 0 for the
    // 3.5 characters; longer when the rest of an answer, or a late one, may
    // still come.
    std::chrono::microseconds settle_{0};
    // When the last request went out, and, when bytes of a late answer to it
    // were dropped, how late they came: when they were found already waiting,
    // only that they came after its time-out.
    struct LateAnswer {
        std::chrono::milliseconds after;
        bool at_least;
    };
    Clock::time_point sent_at_{};
    std::optional<LateAnswer> late_;
    // The last request timed out: what comes while the line settles is its
    // late answer.
    bool timed_out_ = false;
    // The last request timed out, or failed before its slave had answered
    // (noise, another slave, garbage first): the answer may still come, in
    // time or late. What arrives is searched for it while the line settles.
    struct AwaitedAnswer {
        Function function;
        std::uint8_t slave;
        Bytes received;           // the last bytes, as long as a frame may be
        Clock::time_point until;  // the end of its time: the silence counts from then
    };
    std::optional<AwaitedAnswer> awaited_;
    // The adapter hands each request back before the answer, for this connection.
    bool echoes_ = false;
    // connect() opened the line once: a line lost since is opened again.
    bool opened_ = false;
};

}  // namespace korvane::modbus
