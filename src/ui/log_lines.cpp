/*
 * Keeps the log's lines as a queue: append() copies bytes into the newest chunk and adds an entry
 * pointing at them, and keep_at_most() takes entries off the front. Each chunk counts its
 * remaining lines, which tells when its memory can be reused or freed. Faults are stored apart,
 * under a running line number that does not shift when older lines go.
 */
#include "ui/log_lines.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace korvane {

void LogLines::append(QByteArrayView text, bool note) {
    const auto size = static_cast<std::size_t>(text.size());
    // A line is never split over two chunks; what is left of the old chunk stays unused.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
        if (spare_.bytes && spare_.capacity >= size) {
            chunks_.push_back(std::move(spare_));
            // Moving a Chunk empties its pointer but leaves its numbers, so the spare is reset.
            spare_ = Chunk{};
        } else {
            Chunk chunk;
            // A line longer than chunk_bytes gets a chunk of just its own size.
            chunk.capacity = std::max(chunk_bytes, size);
            chunk.bytes.reset(new char[chunk.capacity]);  // written before it is read
            chunks_.push_back(std::move(chunk));
        }
    }
    Chunk& chunk = chunks_.back();
    char* at = chunk.bytes.get() + chunk.used;
    std::memcpy(at, text.data(), size);
    chunk.used += size;
    ++chunk.lines;
    // The pointer stays good when chunks_ grows or a Chunk is moved, as the bytes themselves stay
    // where they are on the heap.
    entries_.push_back(Entry{at, static_cast<std::uint32_t>(size), note, unmarked});
    longest_ = std::max(longest_, text.size());
}

void LogLines::mark_last(LineMark mark, QString fault) {
    if (entries_.empty()) {
        return;
    }
    entries_.back().mark = static_cast<std::int8_t>(mark);
    // With first_number_ 100 and five entries the last line is number 104, the key at(4) looks up
    // later.
    faults_[first_number_ + entries_.size() - 1] = std::move(fault);
}

qsizetype LogLines::keep_at_most(qsizetype keep) {
    // A negative `keep` counts as 0 and drops everything.
    const qsizetype excess = std::max<qsizetype>(0, size() - std::max<qsizetype>(0, keep));
    for (qsizetype gone = 0; gone < excess; ++gone) {
        if (entries_.front().mark != unmarked) {
            faults_.erase(first_number_);
        }
        entries_.pop_front();
        ++first_number_;
        // The oldest line's bytes are in the oldest chunk.
        if (--chunks_.front().lines == 0) {
            if (chunks_.size() > 1) {
                // Kept for the next chunk a log at its bound needs.
                Chunk emptied = std::move(chunks_.front());
                chunks_.pop_front();
                // Only a chunk of the usual size is kept as the spare; a larger one is freed here.
                if (emptied.capacity == chunk_bytes) {
                    emptied.used = 0;
                    spare_ = std::move(emptied);
                }
            } else {
                // The only chunk has lost its last line, so the log is empty and the chunk is
                // filled from its start again.
                chunks_.front().used = 0;
            }
        }
    }
    return excess;
}

void LogLines::clear() {
    // A deque keeps its blocks through clear(): new ones give them back.
    std::deque<Entry>().swap(entries_);
    std::deque<Chunk>().swap(chunks_);
    spare_ = Chunk{};
    faults_.clear();
    first_number_ = 0;
    longest_ = 0;
}

// `i` must be within 0 to size() - 1; it is not checked here. The text is a view into the chunk,
// not a copy.
LogLines::Line LogLines::at(qsizetype i) const {
    const Entry& entry = entries_[static_cast<std::size_t>(i)];
    Line line{QByteArrayView(entry.text, entry.size), entry.note, std::nullopt, QString()};
    if (entry.mark != unmarked) {
        line.mark = static_cast<LineMark>(entry.mark);
        const auto fault = faults_.find(first_number_ + static_cast<std::uint64_t>(i));
        if (fault != faults_.end()) {
            line.fault = fault->second;
        }
    }
    return line;
}

bool LogLines::write(QIODevice& device) const {
    bool first = true;
    for (const Entry& entry : entries_) {
        if (!first && device.write("\n", 1) != 1) {
            return false;
        }
        first = false;
        if (device.write(entry.text, entry.size) != qint64(entry.size)) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane
