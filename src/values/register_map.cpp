/*
 * Checks register entries and keeps them in an ordered map with a bounded number of keys.
 * entry_error() is the gate to pass before set(), which itself checks nothing but the room left.
 * merge() goes through set(), so the same bound holds for an import.
 */
#include "values/register_map.h"

namespace korvane::values {

int width_of(const RegisterKey& key, const RegisterEntry& entry) {
    return holds_bits(key.table) ? 1 : int(registers_of(entry.format));
}

std::string entry_error(const RegisterKey& key, const RegisterEntry& entry) {
    if (key.slave < 0 || key.slave > max_slave)
        return "slave takes 0 to " + std::to_string(max_slave);
    if (key.address < 0 || key.address > last_address)
        return "the address takes 0 to " + std::to_string(last_address);
    // Tested before the width, because width_of() gives 1 for a bit table whatever the format.
    if (holds_bits(key.table) && entry.format != Format::unsigned16) {
        return "a " + std::string(name_of(key.table)) + " is one bit: format " +
               std::string(name_of(entry.format)) + " is for registers";
    }
    const int width = width_of(key, entry);
    // The last register covered must exist: a width of 2 at 65535 ends at 65535 + 2 - 1 = 65536
    // and is refused, while at 65534 it fits.
    if (key.address + width - 1 > last_address) {
        return "a " + std::string(name_of(entry.format)) + " at address " +
               std::to_string(key.address) + " needs " + std::to_string(width) +
               " registers: the last address is " + std::to_string(last_address);
    }
    return scale_error(entry.scale);
}

const RegisterEntry* RegisterMap::find(const RegisterKey& key) const {
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
}

bool RegisterMap::set(const RegisterKey& key, RegisterEntry entry) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        found->second = std::move(entry);
        return true;
    }
    // Reached only for a new key, so replacing still works in a full map.
    if (entries_.size() >= max_entries)
        return false;
    entries_.emplace(key, std::move(entry));
    return true;
}

bool RegisterMap::erase(const RegisterKey& key) {
    return entries_.erase(key) > 0;
}

std::size_t RegisterMap::shared_keys(const RegisterMap& other) const {
    std::size_t shared = 0;
    for (const auto& [key, entry] : other.entries_)
        shared += entries_.count(key);
    return shared;
}

std::size_t RegisterMap::merge(const RegisterMap& other, OnShared on_shared) {
    std::size_t left_out = 0;
    for (const auto& [key, entry] : other.entries_) {
        if (on_shared == OnShared::keep && entries_.count(key))
            continue;
        // Fails only for keys this map lacks, so shared keys never count as left out. The loop
        // goes on after a failure, since later shared keys can still be replaced.
        if (!set(key, entry))
            ++left_out;
    }
    return left_out;
}

}  // namespace korvane::values
