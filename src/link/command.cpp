#include "link/command.h"

namespace korvane {

ReadResult perform_read(ModbusClient& client, Function function, int address, int count,
                        int slave) {
    switch (function) {
        case Function::read_coils:
            return client.read_coils(address, count, slave);
        case Function::read_discrete_inputs:
            return client.read_discrete_inputs(address, count, slave);
        case Function::read_holding_registers:
            return client.read_holding_registers(address, count, slave);
        default:
            break;
    }
    return client.read_input_registers(address, count, slave);
}

WriteResult perform_write(ModbusClient& client, Function function, int address, int value,
                          int slave) {
    if (function == Function::write_single_register) {
        return client.write_register(address, value, slave);
    }
    return client.write_coil(address, value != 0, slave);
}

}  // namespace korvane
