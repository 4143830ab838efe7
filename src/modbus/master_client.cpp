/*
 * Checks each request against the protocol's ranges and runs those that pass over the line, one at
 * a time. A request out of range comes back as a failed result without touching the line. The
 * others meet in transact(), which holds turn_ for the whole exchange and yields an answer that
 * becomes a read or write result. After a close(), requests throw until connect() clears closed_.
 * Bytes read through Dropping are also gathered and passed to the client's dropped() in larger
 * pieces.
 */
#include "modbus/master_client.h"

#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

// The protocol addresses a request may reach (MODBUS Application Protocol
// V1.1b3, 4.4: 0 to 65535), and the slave addresses a frame can carry.
constexpr int max_address = 0xFFFF;
constexpr int max_slave = 0xFF;

// Empty when the address and the slave can go into a frame, else why not.
std::optional<Fault> check_address(int address, int slave) {
    // Checked while still int: the callers narrow afterwards, and an address of 65536 would turn
    // into 0 without a word.
    if (address < 0 || address > max_address) {
        return faults::address_out_of_range(address);
    }
    if (slave < 0 || slave > max_slave) {
        return faults::slave_out_of_range(slave);
    }
    return std::nullopt;
}

}  // namespace

MasterClient::MasterClient(LinePtr line) : line_(std::move(line)) {}

bool MasterClient::connect() {
    // No request may be on the line while it is opened anew.
    std::lock_guard turn(turn_);
    line_->shut();
    // A close() before this connect is over with.
    line_->clear_cancel();
    // Cleared before the open, so it stays false even when the open fails; closed_ tells of a
    // close(), not of whether the line is open.
    closed_ = false;
    if (!line_->open(now() + timeout())) {
        return false;
    }
    on_opened();
    return true;
}

ReadResult MasterClient::read_holding_registers(int address, int count, int slave) {
    return read(Function::read_holding_registers, address, count, slave);
}

ReadResult MasterClient::read_input_registers(int address, int count, int slave) {
    return read(Function::read_input_registers, address, count, slave);
}

ReadResult MasterClient::read_coils(int address, int count, int slave) {
    return read(Function::read_coils, address, count, slave);
}

ReadResult MasterClient::read_discrete_inputs(int address, int count, int slave) {
    return read(Function::read_discrete_inputs, address, count, slave);
}

WriteResult MasterClient::write_register(int address, int value, int slave) {
    if (value < 0 || value > 0xFFFF) {
        return WriteResult::failed(faults::register_value_out_of_range(value));
    }
    if (auto fault = check_address(address, slave)) {
        return WriteResult::failed(*fault);
    }
    return write(Request{Function::write_single_register, static_cast<std::uint16_t>(address),
                         static_cast<std::uint16_t>(value)},
                 slave);
}

WriteResult MasterClient::write_coil(int address, bool value, int slave) {
    if (auto fault = check_address(address, slave)) {
        return WriteResult::failed(*fault);
    }
    // The protocol knows just these two values for a single coil: FF00 is on, 0000 is off.
    return write(Request{Function::write_single_coil, static_cast<std::uint16_t>(address),
                         static_cast<std::uint16_t>(value ? 0xFF00 : 0x0000)},
                 slave);
}

WriteResult MasterClient::write_registers(int address, const std::vector<std::uint16_t>& values,
                                          int slave) {
    const int count = static_cast<int>(values.size());
    if (count < 1 || count > max_write_registers) {
        return WriteResult::failed(faults::register_count_out_of_range(count, max_write_registers));
    }
    if (auto fault = check_address(address, slave)) {
        return WriteResult::failed(*fault);
    }
    // The last register counts, not the one after it: 6 registers from 65530 end at 65535 and
    // pass, 7 end at 65536 and are refused.
    if (address + count - 1 > max_address) {
        return WriteResult::failed(faults::addresses_past_the_end(address, address + count - 1));
    }
    return write(Request{Function::write_multiple_registers, static_cast<std::uint16_t>(address),
                         static_cast<std::uint16_t>(count), values},
                 slave);
}

ReadResult MasterClient::read(Function function, int address, int count, int slave) {
    const int limit = reads_bits(function) ? max_read_bits : max_read_registers;
    if (count < 1 || count > limit) {
        return ReadResult::failed(faults::quantity_out_of_range(count, limit));
    }
    if (auto fault = check_address(address, slave)) {
        return ReadResult::failed(*fault);
    }
    if (address + count - 1 > max_address) {
        return ReadResult::failed(faults::addresses_past_the_end(address, address + count - 1));
    }
    // Only reads stop here; a broadcast write goes on to transact(). The cast loses nothing, since
    // check_address() has held the slave to one byte.
    if (is_broadcast(static_cast<std::uint8_t>(slave))) {
        // No slave answers a broadcast (Modbus over Serial Line V1.02, 2.1).
        return ReadResult::failed(faults::broadcast_read());
    }
    return ReadResult::of_answer(transact(Request{function, static_cast<std::uint16_t>(address),
                                                  static_cast<std::uint16_t>(count)},
                                          slave),
                                 reads_bits(function));
}

WriteResult MasterClient::write(Request request, int slave) {
    // A fault inside the answer becomes a failed result; what transact() throws, such as a closed
    // link, passes through to the caller.
    const Answer answer = transact(request, slave);
    return answer.fault ? WriteResult::failed(*answer.fault) : WriteResult::ok();
}

Answer MasterClient::transact(const Request& request, int slave) {
    std::lock_guard turn(turn_);
    // Looked at only with the turn held, so a request that was queued behind another while close()
    // came throws here instead of using the line.
    if (closed_) {
        throw faults::link_closed();
    }
    // The time is taken after the lock, so it leaves out the wait for the turn.
    Answer answer = exchange(request, static_cast<std::uint8_t>(slave), now());
    if (answer.fault) {
        // Still within the turn: the verdict follows this request's traffic.
        request_failed(*answer.fault);
    }
    return answer;
}

void MasterClient::close() noexcept {
    // The order matters: the flag stops requests still queued for the turn, and the cancel ends
    // the wait of the one that holds it. Taking the lock first would mean sitting out that
    // request's time-out.
    closed_ = true;
    // Cut a wait on a silent slave short, then close once the request has let go.
    line_->cancel();
    std::lock_guard turn(turn_);
    line_->shut();
}

std::size_t MasterClient::send(const Bytes& request, const std::optional<std::string>&) {
    line_->write(request, now() + timeout());
    // The line's write hands over all the bytes or throws, so a return means the full size.
    return request.size();
}

Arrived MasterClient::recv(std::size_t size, Deadline deadline) {
    return line_->read(size, deadline);
}

Clock::time_point MasterClient::transmit(const Bytes& frame) {
    send(frame);
    // The time-out of the answer counts from the send.
    return now() + timeout();
}

// Returns the chunk untouched and keeps a copy in held_, which goes to dropped() in pieces of
// gulp_ bytes, or sooner once it has aged. With a gulp_ of 4, 3 bytes held and 6 arriving, two
// pieces of 4 go out and 1 byte stays. gulp_ must be above 0, or the loop would not end.
Arrived MasterClient::Dropping::read(std::size_t max, Clock::time_point deadline) {
    Arrived chunk = client_.line().read(max, deadline);
    // With nothing new the age is not looked at either; held bytes wait for the next chunk or for
    // hand_over().
    if (chunk.bytes.empty()) {
        return chunk;
    }
    if (held_.empty()) {
        first_at_ = client_.now();
    }
    held_.insert(held_.end(), chunk.bytes.begin(), chunk.bytes.end());
    while (held_.size() >= gulp_) {
        client_.dropped(Bytes(held_.begin(), held_.begin() + static_cast<long>(gulp_)));
        held_.erase(held_.begin(), held_.begin() + static_cast<long>(gulp_));
        // Fewer than gulp_ bytes were held before this chunk, so what is left after a cut came
        // with it and its age starts now.
        first_at_ = client_.now();
    }
    if (!held_.empty() && client_.now() - first_at_ >= gulp_age) {
        hand_over();
    }
    return chunk;
}

void MasterClient::Dropping::hand_over() {
    if (!held_.empty()) {
        Bytes gulp;
        // Emptied before the call, so the same bytes are not handed over twice even if dropped()
        // throws.
        gulp.swap(held_);
        client_.dropped(gulp);
    }
}

Answer MasterClient::timed_out(std::size_t received, std::optional<std::size_t> expected) const {
    // Silence and a partial answer are different faults; expected stays empty when the full length
    // is not known.
    if (received == 0) {
        return Answer::failed(faults::no_response(timeout()));
    }
    return Answer::failed(faults::incomplete_response(timeout(), received, expected));
}

}  // namespace korvane::modbus
