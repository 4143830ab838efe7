#pragma once
#include <QThread>
#include <future>

#include "modbus/client.h"

namespace korvane {

// One single write on its own thread; its outcome shows only in the traffic log.
class WriteWorker : public QThread {
    Q_OBJECT
public:
    WriteWorker(ClientPtr client, int addr, int val, int slave_id, int cmd_idx);

    // Writes go on the link in the order of the clicks: this one waits until
    // the given earlier write has finished.
    void run_after(std::shared_future<void> earlier) { earlier_ = std::move(earlier); }
    std::shared_future<void> finished_future() const { return finished_future_; }

    const int addr;
    const int val;
    const int slave_id;
    const int cmd_idx;

protected:
    void run() override;

private:
    ClientPtr client_;
    std::shared_future<void> earlier_;
    std::promise<void> finished_;
    std::shared_future<void> finished_future_;
};

}  // namespace korvane
