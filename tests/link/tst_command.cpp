// The command table: which request each index of the selector makes, and what
// an index outside it does.
#include <string>
#include <vector>

#include "doctest_support.h"
#include "link/command.h"

using namespace korvane;
using namespace korvane::test;

namespace {

// Records the one request it was asked for; answers reads with no values.
class RecordingClient : public ModbusClient {
public:
    // Each field keeps only the latest request, so a check must come before the next call on the
    // same client. The starting values, an empty name and -1, match no request the cases expect,
    // so a request that was never made fails its checks.
    std::string call;
    int address = -1;
    // What this holds depends on the request: the count for a read, the value for a single
    // register, 1 or 0 for a coil, and the number of values for write_registers.
    int amount = -1;
    int slave = -1;

    bool connect() override { return true; }
    void close() noexcept override {}
    ReadResult read_holding_registers(int a, int n, int s) override {
        return read("read_holding_registers", a, n, s);
    }
    ReadResult read_input_registers(int a, int n, int s) override {
        return read("read_input_registers", a, n, s);
    }
    ReadResult read_coils(int a, int n, int s) override { return read("read_coils", a, n, s); }
    ReadResult read_discrete_inputs(int a, int n, int s) override {
        return read("read_discrete_inputs", a, n, s);
    }
    WriteResult write_register(int a, int value, int s) override {
        record("write_register", a, value, s);
        return WriteResult::ok();
    }
    WriteResult write_coil(int a, bool value, int s) override {
        record("write_coil", a, value ? 1 : 0, s);
        return WriteResult::ok();
    }
    WriteResult write_registers(int a, const std::vector<std::uint16_t>& values, int s) override {
        // Only the number of values is kept, so two registers are recorded as 2 whatever they
        // contain.
        record("write_registers", a, int(values.size()), s);
        return WriteResult::ok();
    }
    // The request overrides above record and return by themselves, so none of them comes through
    // send() or recv(); these two are here to complete the interface.
    std::size_t send(const Bytes& request, const std::optional<std::string>&) override {
        return request.size();
    }
    Arrived recv(std::size_t, Deadline) override { return {}; }

private:
    // Every read and write override ends up here, and all four fields are replaced together, so
    // they describe one and the same request.
    void record(const char* name, int a, int n, int s) {
        call = name;
        address = a;
        amount = n;
        slave = s;
    }
    ReadResult read(const char* name, int a, int n, int s) {
        record(name, a, n, s);
        return ReadResult::of_answer(Answer{}, false);
    }
};

}  // namespace

TEST_CASE("commands_in_the_table") {
    struct Row {
        std::string name;
        int cmd_idx;
        std::string selector_text;
        std::string read_call;
        bool is_bits;
        std::string write_call;
        // A register takes the 7 as it is; a coil takes it as true, which the client records as 1.
        int written;                  // what the slave is asked to write when the value is 7
        std::string wide_write_call;  // a value of two registers
    };
    const std::vector<Row> rows{
        {"holding registers", 0, "Holding Registers (0x03)", "read_holding_registers", false,
         "write_register", 7, "write_registers"},
        {"input registers", 1, "Input Registers (0x04)", "read_input_registers", false,
         "write_register", 7, "write_registers"},
        {"coils", 2, "Coils (0x01)", "read_coils", true, "write_coil", 1, "write_coil"},
        {"discrete inputs", 3, "Discrete Inputs (0x02)", "read_discrete_inputs", true, "write_coil",
         1, "write_coil"},
    };
    // The loop below visits only these rows, so a command added to the table without a row here is
    // caught by this count.
    CHECK(commands.size() == rows.size());
    for_each_row(rows, [](const Row& row) {
        const Command* command = command_at(row.cmd_idx);
        // Must stop the row here: the lines below dereference the pointer.
        REQUIRE(command != nullptr);
        CHECK(std::string(command->selector_text) == row.selector_text);
        CHECK(command->is_bits == row.is_bits);

        RecordingClient client;
        // Address, count and slave are three different numbers, so arguments passed on in the
        // wrong order show up in the checks.
        perform_read(client, command->read, 40, 3, 17);
        CHECK(client.call == row.read_call);
        CHECK(client.address == 40);
        CHECK(client.amount == 3);
        CHECK(client.slave == 17);

        CHECK(write_function_at(row.cmd_idx) == command->write);
        // The client still holds the read's 40 and 17; writing to 41 and 18 makes sure the checks
        // below see the write and not what was left over.
        perform_write(client, WriteRequest{write_function_at(row.cmd_idx), 41, {7}}, 18);
        CHECK(client.call == row.write_call);
        CHECK(client.address == 41);
        CHECK(client.amount == row.written);
        CHECK(client.slave == 18);

        // Two registers go in one Write Multiple Registers; a coil takes the first.
        perform_write(client, WriteRequest{write_function_at(row.cmd_idx, true), 42, {0x43C8, 0}},
                      19);
        // For the register rows the name changes from write_register to write_registers between
        // the two writes, while the coil rows expect write_coil both times.
        CHECK(client.call == row.wide_write_call);
        CHECK(client.address == 42);
        CHECK(client.slave == 19);
    });
}

TEST_CASE("index_outside_the_table") {
    // One index below the table, the first one past its four entries, and one far beyond.
    for (int cmd_idx : {-1, 4, 100}) {
        INFO("cmd_idx ", cmd_idx);
        // A poll reads nothing, a write sends Write Single Coil.
        CHECK(command_at(cmd_idx) == nullptr);
        CHECK(write_function_at(cmd_idx) == Function::write_single_coil);
        RecordingClient client;
        perform_write(client, WriteRequest{write_function_at(cmd_idx), 5, {0}}, 1);
        CHECK(client.call == "write_coil");
        CHECK(client.amount == 0);
        // With the 0 above, this shows that a coil is switched on by any non-zero value and not
        // just by 1: 2 is recorded as 1.
        perform_write(client, WriteRequest{write_function_at(cmd_idx), 5, {2}}, 1);
        CHECK(client.amount == 1);
    }
}

// A PLC's register number typed for the protocol address: what exception 2 to
// a read there may mean.
TEST_CASE("plc_register_hint") {
    struct Row {
        std::string name;
        int cmd_idx;
        int address;
        std::string hint;  // empty: none
    };
    // The rows sit on the edges of each range: for holding registers 40001 and 49999 give a hint,
    // while 40000 and 50000 do not. The protocol address is the distance from the first number of
    // the range, so 49999 - 40001 = 9998. The index picks the range, so 30001 means something for
    // input registers only, and the two bit commands expect no hint.
    const std::vector<Row> rows{
        {"holding 40001", 0, 40001, "PLC register 40001 is protocol address 0"},
        {"holding 49999", 0, 49999, "PLC register 49999 is protocol address 9998"},
        {"holding 40000", 0, 40000, ""},
        {"holding 50000", 0, 50000, ""},
        {"holding 30001", 0, 30001, ""},
        {"input 30001", 1, 30001, "PLC register 30001 is protocol address 0"},
        {"input 39999", 1, 39999, "PLC register 39999 is protocol address 9998"},
        {"input 40001", 1, 40001, ""},
        {"coils 40001", 2, 40001, ""},
        {"discrete inputs 10001", 3, 10001, ""},
    };
    for_each_row(rows, [](const Row& row) {
        // An absent hint is turned into an empty string so that it can be compared with the row's
        // empty text.
        CHECK(plc_register_hint(row.cmd_idx, row.address).value_or("") == row.hint);
    });
}
