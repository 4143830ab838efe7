// The libmodbus slave on Windows: started on the Linux side by the runner,
// which names it in KORVANE_TCP_SLAVE_PORT and KORVANE_RTU_SLAVE_PORT; a slave
// with a delay is not to be had there.
#include <cstdlib>

#include "peers.h"

namespace korvane::test {
namespace {

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::tcp(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    slave->port_ = std::atoi(from_environment("KORVANE_TCP_SLAVE_PORT").c_str());
    slave->ok_ = delay_ms == 0 && slave->port_ > 0;
    return slave;
}

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::rtu(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    slave->device_ = from_environment("KORVANE_RTU_SLAVE_PORT");
    slave->ok_ = delay_ms == 0 && !slave->device_.empty();
    return slave;
}

void LibmodbusSlave::stop() {}

LibmodbusSlave::~LibmodbusSlave() = default;

std::unique_ptr<PymodbusSlave> PymodbusSlave::rtu_over_tcp() {
    std::unique_ptr<PymodbusSlave> slave(new PymodbusSlave);
    slave->port_ = std::atoi(from_environment("KORVANE_PYMODBUS_RTU_OVER_TCP_PORT").c_str());
    slave->ok_ = slave->port_ > 0;
    return slave;
}

PymodbusSlave::~PymodbusSlave() = default;

}  // namespace korvane::test
