#include "link/write_worker.h"

namespace korvane {

WriteWorker::WriteWorker(ClientPtr client, int addr, int val, int slave_id, int cmd_idx)
    : addr(addr),
      val(val),
      slave_id(slave_id),
      cmd_idx(cmd_idx),
      client_(std::move(client)),
      finished_future_(finished_.get_future().share()) {}

void WriteWorker::run() {
    if (earlier_.valid()) {
        earlier_.wait();
    }
    ClientPtr client = std::move(client_);
    try {
        if (client) {
            if (cmd_idx == 0 || cmd_idx == 1) {
                client->write_register(addr, val, slave_id);
            } else {
                client->write_coil(addr, val != 0, slave_id);
            }
        }
    } catch (const std::exception&) {
        // A failed write is dropped: its frames are in the traffic log.
    }
    client.reset();
    finished_.set_value();
}

}  // namespace korvane
