#pragma once

#include <cstdint>

// Told, on the downloading thread, how the package file fills, so that its
// entries can be unpacked while the rest of it arrives.
class PackageArrival {
public:
    virtual ~PackageArrival() = default;
    // A body begins at `offset` of the file; 0 when the file was emptied for it.
    virtual void bodyBegins(std::uint64_t offset) = 0;
    // The file holds the body's bytes up to `end`, readable through its handle.
    virtual void arrived(std::uint64_t end) = 0;
};
