#pragma once
#include <QThread>

#include "link/command.h"
#include "modbus/client.h"

namespace korvane {

// One write on its own thread: its outcome, named by what was written, is
// its status text; a write that Disconnect cut short ends without one.
class WriteWorker : public QThread {
    Q_OBJECT
public:
    // `what`: the value and where it goes, "400.0 to register 100".
    WriteWorker(ClientPtr client, WriteRequest write, int slave_id, QString what);

    const WriteRequest write;
    const int slave_id;
    const QString what;

signals:
    void status_signal(const QString& text);

protected:
    void run() override;

private:
    // Held until the run ends, then let go.
    ClientPtr client_;
};

}  // namespace korvane
