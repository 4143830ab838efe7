#pragma once
#include <QThread>

#include "link/poll_values.h"
#include "modbus/client.h"

namespace korvane {

// One read on its own thread; reports only through its two signals.
class PollWorker : public QThread {
    Q_OBJECT
public:
    PollWorker(ClientPtr client, int start_addr, int qty, int slave_id, int cmd_idx);

    const int start_addr;
    const int qty;
    const int slave_id;
    const int cmd_idx;

signals:
    void data_signal(int start_addr, korvane::PollValues values, bool is_bits);
    void error_signal(const QString& text);

protected:
    void run() override;

private:
    // Held until the run ends, then let go.
    ClientPtr client_;
};

}  // namespace korvane
