#include "link/link_runner.h"

#include <algorithm>

#include "link/poll_worker.h"
#include "link/write_worker.h"

namespace korvane {

LinkRunner::LinkRunner(QObject* parent) : QObject(parent) {
    // A queued signal carries nothing made on the worker's thread; a functor
    // given to invokeMethod there would be read here after Qt's hand-over,
    // which ThreadSanitizer cannot follow.
    connect(this, &LinkRunner::worker_finished, this, &LinkRunner::delete_finished,
            Qt::QueuedConnection);
}

LinkRunner::~LinkRunner() {
    shut_down();
}

void LinkRunner::remember(const ClientPtr& client) {
    std::erase_if(clients_, [](const auto& made) { return made.expired(); });
    clients_.push_back(client);
}

bool LinkRunner::start_poll(PollWorker* worker) {
    if (poll_running()) {
        delete worker;
        return false;
    }
    poll_ = worker;
    start(worker);
    return true;
}

void LinkRunner::start_write(WriteWorker* worker) {
    if (write_ || !waiting_writes_.empty()) {
        waiting_writes_.push_back(worker);
        return;
    }
    write_ = worker;
    start(worker);
}

bool LinkRunner::poll_running() const {
    return poll_ && poll_->isRunning();
}

int LinkRunner::writes_pending() const {
    return static_cast<int>(waiting_writes_.size()) + (write_ ? 1 : 0);
}

void LinkRunner::start(QThread* worker) {
    started_.push_back(worker);
    // Runs on the worker's thread, as its last use of anything here. The
    // signal is emitted under the lock, so the GUI thread's next lock comes
    // after it. (deleteLater on finished would have Qt read the worker on its
    // thread after the hand-over, under a mutex ThreadSanitizer cannot follow.)
    connect(
        worker, &QThread::finished, worker,
        [this, worker] {
            std::lock_guard guard(finished_mutex_);
            finished_.push_back(worker);
            emit worker_finished();
        },
        Qt::DirectConnection);
    worker->start();
}

void LinkRunner::delete_finished() {
    std::vector<QThread*> finished;
    {
        std::lock_guard guard(finished_mutex_);
        finished.swap(finished_);
    }
    for (QThread* worker : finished) {
        // The thread has returned from run; wait() also sees it out of QThread's code.
        worker->wait();
        std::erase(started_, worker);
        if (worker == poll_) {
            poll_ = nullptr;
        }
        if (worker == write_) {
            write_ = nullptr;
        }
        delete worker;
    }
    if (!write_ && !waiting_writes_.empty()) {
        write_ = waiting_writes_.front();
        waiting_writes_.pop_front();
        start(write_);
    }
}

void LinkRunner::shut_down() {
    for (WriteWorker* waiting : waiting_writes_) {
        delete waiting;
    }
    waiting_writes_.clear();
    for (const auto& made : clients_) {
        if (ClientPtr alive = made.lock()) {
            alive->close();
        }
    }
    // Each thread waited for has put its worker on the finished list.
    for (QThread* worker : started_) {
        worker->wait();
    }
    delete_finished();
}

}  // namespace korvane
