#!/usr/bin/python3
"""An independent Modbus slave for the tests, on pymodbus (Debian's
python3-pymodbus): Modbus RTU frames over TCP, as a serial-to-Ethernet
gateway in transparent mode passes them, with pymodbus's own RTU framer.

    pymodbus_slave.py rtu-over-tcp PORT

Slave 1 on 127.0.0.1:PORT; 125 holding registers from address 0, holding[i]
= i * 7 (anything past them answers exception 2); other slaves are ignored.
Prints "READY" once it listens.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusTcpServer


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "rtu-over-tcp":
        print("usage: pymodbus_slave.py rtu-over-tcp PORT", file=sys.stderr)
        return 2
    port = int(sys.argv[2])
    # pymodbus logs every exception it answers: the tests make them on purpose.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    holding = ModbusSequentialDataBlock(0, [i * 7 for i in range(125)])
    store = ModbusSlaveContext(hr=holding, zero_mode=True)
    context = ModbusServerContext(slaves={1: store}, single=False)

    async def serve():
        server = ModbusTcpServer(context, framer=ModbusRtuFramer, address=("127.0.0.1", port))
        task = asyncio.create_task(server.serve_forever())
        await server.serving  # listening now
        print("READY", flush=True)
        await task

    asyncio.run(serve())
    return 0


if __name__ == "__main__":
    sys.exit(main())
