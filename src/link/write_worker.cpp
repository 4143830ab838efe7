#include "link/write_worker.h"

#include "link/command.h"

namespace korvane {

WriteWorker::WriteWorker(ClientPtr client, int addr, int val, int slave_id, int cmd_idx)
    : addr(addr), val(val), slave_id(slave_id), cmd_idx(cmd_idx), client_(std::move(client)) {}

void WriteWorker::run() {
    ClientPtr client = std::move(client_);
    try {
        if (client) {
            perform_write(*client, write_function_at(cmd_idx), addr, val, slave_id);
        }
    } catch (const std::exception&) {
        // A failed write is dropped: its frames are in the traffic log.
    }
}

}  // namespace korvane
