#pragma once
// The traffic log's kept lines, without widgets: at most Keep of them, the
// oldest dropped first, each as the text it is shown and saved as, and the
// mark of a failed request's last line. Not a text document: the lines'
// bytes lie one after the other in large chunks, a chunk freed once its
// last line has gone, so that a line costs its characters and a few bytes,
// and dropping the oldest costs the same however many are kept.

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

class QIODevice;

namespace korvane {

// How a failed request's last line is marked.
enum class LineMark { timed_out, exception, fault };

class LogLines {
public:
    struct Line {
        QByteArrayView text;  // a stamp, a direction and hex: Latin-1, as saved
        bool note = false;    // the feed's count of what it held back, not the wire
        std::optional<LineMark> mark;
        QString fault;  // the mark's text
    };

    void append(QByteArrayView text, bool note = false);
    // The last line gets the mark; an empty log takes none.
    void mark_last(LineMark mark, QString fault);
    // Drops the oldest lines past `keep`; how many went.
    qsizetype keep_at_most(qsizetype keep);
    void clear();

    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    // Its text stays valid until the line goes.
    Line at(qsizetype i) const;
    // Characters of the longest line kept since the last clear.
    qsizetype longest() const { return longest_; }

    // Every line, "\n" between them and none after the last (a file in text
    // mode writes the system's line end). False when the device took a
    // write short.
    bool write(QIODevice& device) const;

private:
    static constexpr std::size_t chunk_bytes = 256 * 1024;
    static constexpr std::int8_t unmarked = -1;
    struct Entry {
        const char* text;
        std::uint32_t size;
        bool note;
        std::int8_t mark;
    };
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t lines = 0;
    };

    std::deque<Entry> entries_;
    // In the lines' order: the first line's bytes lie in the first chunk.
    std::deque<Chunk> chunks_;
    // A chunk whose lines have all gone, for the next one.
    Chunk spare_;
    // The faults of the marked lines, by their number since the last clear.
    std::unordered_map<std::uint64_t, QString> faults_;
    std::uint64_t first_number_ = 0;
    qsizetype longest_ = 0;
};

}  // namespace korvane
