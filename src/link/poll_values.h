#pragma once
#include <QMetaType>
#include <QVariantList>
#include <atomic>
#include <optional>

namespace korvane {

// The values of a poll result: a list of registers or bits, or no list at all
// after an error or a failure. The release and acquire are for ThreadSanitizer:
// Qt hands a queued signal's copy over under a futex that it cannot see.
class PollValues {
public:
    PollValues() { publish(); }
    PollValues(std::nullopt_t) { publish(); }
    PollValues(QVariantList values) : values_(std::move(values)) { publish(); }
    PollValues(const PollValues& other) : values_(other.get()) { publish(); }
    PollValues& operator=(const PollValues& other) {
        if (this != &other) {
            values_ = other.get();
            publish();
        }
        return *this;
    }
    ~PollValues() { published_.load(std::memory_order_acquire); }

    explicit operator bool() const { return get().has_value(); }
    const QVariantList& operator*() const { return *get(); }
    const QVariantList* operator->() const { return &*get(); }

private:
    const std::optional<QVariantList>& get() const {
        published_.load(std::memory_order_acquire);
        return values_;
    }
    void publish() { published_.store(true, std::memory_order_release); }

    std::optional<QVariantList> values_;
    std::atomic<bool> published_{false};
};

}  // namespace korvane

Q_DECLARE_METATYPE(korvane::PollValues)
