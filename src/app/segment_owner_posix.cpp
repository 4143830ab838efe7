/*
 * Finds the segment by its ftok key, without creating one, and compares its owner with the
 * effective user; a missing file or segment answers false.
 */
#include "app/segment_owner_posix.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

bool segment_of_another_user(const std::string& key_file) {
    const key_t key = ftok(key_file.c_str(), 'Q');
    const int id = key == -1 ? -1 : shmget(key, 0, 0);
    if (id == -1) {
        return false;
    }
    shmid_ds status{};
    if (shmctl(id, IPC_STAT, &status) != 0) {
        return errno == EACCES;  // not ours to look at
    }
    return status.shm_perm.uid != geteuid();
}

}  // namespace korvane
