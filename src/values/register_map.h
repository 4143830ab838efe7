#pragma once
// What a user knows about registers beyond their numbers: a name, the
// format and order the value is in, and its scale and unit, by the slave,
// table and protocol address they belong to. A wide value is kept at its
// first register. Plain data; the workspace file, the settings and a CSV
// carry it.

#include <compare>
#include <cstddef>
#include <map>
#include <string>

#include "values/register_table.h"
#include "values/scaling.h"
#include "values/value_format.h"

namespace korvane::values {

struct RegisterKey {
    int slave = 1;
    Table table = Table::holding_registers;
    int address = 0;  // protocol address; a wide value's first register
    auto operator<=>(const RegisterKey&) const = default;
};

struct RegisterEntry {
    std::string name;
    Format format = Format::unsigned16;
    WordOrder order = WordOrder::abcd;
    Scale scale;
    bool operator==(const RegisterEntry&) const = default;
};

// Slave IDs 0 to 255: what a Modbus TCP unit identifier can be; a serial
// line's 1 to 247 is the window's concern.
inline constexpr int max_slave = 255;

// How many addresses the value covers: registers_of(format) for registers,
// one for a coil or a discrete input.
int width_of(const RegisterKey& key, const RegisterEntry& entry);

// Empty when the entry can be kept; else why not, a sentence for the user:
// "slave takes 0 to 255", "a Float32 at address 65535 needs 2 registers: the
// last address is 65535", "a coil is one bit: format Float32 is for
// registers", or what scale_error() says.
std::string entry_error(const RegisterKey& key, const RegisterEntry& entry);

class RegisterMap {
public:
    // The most entries a map holds: far more than any device's map, and a
    // bound on what a file can make it keep.
    static constexpr std::size_t max_entries = 100'000;

    const RegisterEntry* find(const RegisterKey& key) const;
    // Sets or replaces the entry, which entry_error() finds nothing wrong
    // with; false (and nothing changed) for a new key when the map is full.
    bool set(const RegisterKey& key, RegisterEntry entry);
    bool erase(const RegisterKey& key);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // By slave, table, then address.
    const std::map<RegisterKey, RegisterEntry>& entries() const { return entries_; }

    // How many of the other map's keys this one has too: the entries an
    // import would replace or keep.
    std::size_t shared_keys(const RegisterMap& other) const;
    enum class OnShared { replace, keep };
    // The other map's entries added; where both have a key, its entry
    // replaces this one's, or this one's is kept. Entries past max_entries
    // are left out; how many were is returned.
    std::size_t merge(const RegisterMap& other, OnShared on_shared);

    bool operator==(const RegisterMap&) const = default;

private:
    std::map<RegisterKey, RegisterEntry> entries_;
};

}  // namespace korvane::values
