#pragma once
// Runs the window's polls and writes on their own threads and owns the
// workers until they are deleted: at most one poll runs at a time, writes go
// on the link one after the other in the order they were asked for, a
// finished worker is deleted on the GUI thread, and shut_down() cuts every
// request short and waits for every thread.

#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "modbus/client.h"

class QThread;

namespace korvane {

class PollWorker;
class WriteWorker;

class LinkRunner : public QObject {
    Q_OBJECT
public:
    explicit LinkRunner(QObject* parent = nullptr);
    ~LinkRunner() override;

    // A client whose requests shut_down() cuts short; it is not kept alive.
    void remember(const ClientPtr& client);
    // Starts the poll, unless the previous one still runs: then the worker is
    // deleted unstarted and the answer is false. Takes the worker.
    bool start_poll(PollWorker* worker);
    // Starts the write once every earlier write has finished. Takes the worker.
    void start_write(WriteWorker* worker);

    bool poll_running() const;
    // Writes asked for whose workers are not deleted yet.
    int writes_pending() const;

    // Closes every client remembered, waits for every thread that runs,
    // deletes every worker; writes not started yet are dropped.
    void shut_down();

signals:
    // From a worker's thread, once it has put the worker on the finished list.
    void worker_finished();

private:
    void start(QThread* worker);
    void delete_finished();

    std::vector<std::weak_ptr<ModbusClient>> clients_;
    std::vector<QThread*> started_;  // started, not deleted yet
    PollWorker* poll_ = nullptr;
    WriteWorker* write_ = nullptr;  // the write on the link
    std::deque<WriteWorker*> waiting_writes_;
    // A worker's thread puts the worker here as its last act; ThreadSanitizer
    // follows a std::mutex, not Qt's own hand-over of a queued call.
    std::mutex finished_mutex_;
    std::vector<QThread*> finished_;
};

}  // namespace korvane
