#pragma once
// A program the tests start and watch. Its standard output is collected, its
// standard error collected or passed on to the test's, and it is killed when
// the test process ends, however that happens.
//
// Started with fork and exec, not QProcess: Qt 6.4 starts a child with a
// vfork-like clone that shares the parent's memory, the child's intercepted
// calls change ThreadSanitizer's state of the parent's thread, and after that
// no race of the test process is reported any more.

#include <sys/types.h>
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvane::test {

class Process {
public:
    enum class Errors { passed_on, collected };

    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Looks the program up in PATH when it names no folder. False when it
    // could not be started.
    bool start(const QString& program, const QStringList& args = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               Errors errors = Errors::passed_on);

    bool running();
    pid_t pid() const { return pid_; }
    void signal(int number);
    void terminate();
    void kill();

    // Everything it wrote so far.
    const QByteArray& output();
    const QByteArray& errors();
    // Until its output holds the text, it ends, or ms have passed.
    bool wait_for_output(const QByteArray& text, int ms);
    // Until it ends; false when it still runs after ms.
    bool wait_for_finished(int ms);

    // Once it has ended: the exit code, or -1 when a signal ended it.
    int exit_code() const { return exit_code_; }

private:
    void collect(int wait_ms);
    void reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    QByteArray out_;
    QByteArray err_;
    int exit_code_ = -1;
    bool ended_ = false;
};

}  // namespace korvane::test
