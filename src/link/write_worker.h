#pragma once
#include <QThread>

#include "modbus/client.h"

namespace korvane {

// One single write on its own thread; its outcome shows only in the traffic log.
class WriteWorker : public QThread {
    Q_OBJECT
public:
    WriteWorker(ClientPtr client, int addr, int val, int slave_id, int cmd_idx);

    const int addr;
    const int val;
    const int slave_id;
    const int cmd_idx;

protected:
    void run() override;

private:
    // Held until the run ends, then let go.
    ClientPtr client_;
};

}  // namespace korvane
