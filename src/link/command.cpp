#include "link/command.h"

namespace korvane {

ReadResult perform_read(ModbusClient& client, ReadFunction function, int address, int count,
                        int slave) {
    switch (function) {
        case ReadFunction::coils:
            return client.read_coils(address, count, slave);
        case ReadFunction::discrete_inputs:
            return client.read_discrete_inputs(address, count, slave);
        case ReadFunction::holding_registers:
            return client.read_holding_registers(address, count, slave);
        case ReadFunction::input_registers:
            break;
    }
    return client.read_input_registers(address, count, slave);
}

WriteResult perform_write(ModbusClient& client, WriteFunction function, int address, int value,
                          int slave) {
    if (function == WriteFunction::single_register) {
        return client.write_register(address, value, slave);
    }
    return client.write_coil(address, value != 0, slave);
}

}  // namespace korvane
