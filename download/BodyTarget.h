#pragma once

// Where the body of a successful response goes: a text held in memory, or the
// package file.

#include "File.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // `announcedLength`: the Content-Length, 0 when none is announced.
    virtual void begin(std::uint64_t announcedLength) = 0;
    virtual void write(const char* data, std::size_t size) = 0;
    // The body ended, completely or not.
    virtual void finish() = 0;
};

// At most `maxBytes`, announced or received.
class TextTarget final : public BodyTarget {
public:
    explicit TextTarget(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}
    void begin(std::uint64_t announcedLength) override;
    void write(const char* data, std::size_t size) override;
    void finish() override {}
    const QByteArray& bytes() const { return bytes_; }

private:
    std::uint64_t maxBytes_;
    QByteArray bytes_;
};

// From the file's start, the space claimed first; the file is cut to the bytes written.
class FileTarget final : public BodyTarget {
public:
    explicit FileTarget(platform::File& file) : file_(file) {}
    void begin(std::uint64_t announcedLength) override;
    void write(const char* data, std::size_t size) override;
    void finish() override;

private:
    platform::File& file_;
    std::uint64_t written_ = 0;
};
