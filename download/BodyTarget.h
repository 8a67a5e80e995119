#pragma once

// Where the body of a successful response goes: a text held in memory, or the
// package file.

#include "File.h"
#include "PackageArrival.h"
#include "ResponseHead.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

class BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // The body of the response `head` begins. `offset`: how many bytes of the
    // whole the target already holds (the start of a range answered 206); 0
    // for a body taken from its start.
    virtual void begin(const ResponseHead& head, std::uint64_t offset) = 0;
    virtual void write(const char* data, std::size_t size) = 0;
    // The body ended, completely or not.
    virtual void finish() = 0;
};

// At most `maxBytes`, announced or received.
class TextTarget final : public BodyTarget {
public:
    explicit TextTarget(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}
    void begin(const ResponseHead& head, std::uint64_t offset) override;
    void write(const char* data, std::size_t size) override;
    void finish() override {}
    const QByteArray& bytes() const { return bytes_; }

private:
    std::uint64_t maxBytes_;
    QByteArray bytes_;
};

// The file, written at offsets from where the body begins: a body taken from
// its start empties it first. The space for the announced length is claimed
// before the first byte, without changing the size, so that the size always
// tells how many bytes were written; when the body ends, the file is cut to
// them.
class FileTarget final : public BodyTarget {
public:
    // `beforeBody`: told the head of a body taken from its start, once the
    // file is empty and before the body's first byte is written. `arrival`,
    // when given, is told where each body begins and how far it has come.
    explicit FileTarget(platform::File& file,
                        std::function<void(const ResponseHead&)> beforeBody = {},
                        PackageArrival* arrival = nullptr)
        : file_(file), beforeBody_(std::move(beforeBody)), arrival_(arrival) {}
    void begin(const ResponseHead& head, std::uint64_t offset) override;
    void write(const char* data, std::size_t size) override;
    void finish() override;

private:
    platform::File& file_;
    std::function<void(const ResponseHead&)> beforeBody_;
    PackageArrival* arrival_;
    std::uint64_t position_ = 0;
};
