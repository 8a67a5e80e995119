/*
 * Lets the ZIP library read the package through a file handle that is already open. PackageReader
 * serves reads at any offset through one buffered window and fixes the size when it is made.
 * HandleSource wraps a reader as a library source callback and keeps its own position and error.
 * packageSource creates a HandleSource and hands it to the library, which deletes it on
 * ZIP_SOURCE_FREE.
 */
#include "PackageFile.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

PackageReader::PackageReader(const platform::File& package, std::size_t buffer)
    : file_(package), size_(package.size()), buffer_(std::max<std::size_t>(buffer, 4096)) {}

std::size_t PackageReader::read(std::uint64_t offset, void* data, std::size_t size) {
    // A read is clamped to what is left: with size 1000, offset 900 and 500 bytes asked for, only
    // 100 are read.
    if (offset >= size_)
        return 0;
    auto* out = static_cast<char*>(data);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        const std::size_t left = size - done;
        // The position lies inside the window from bufferStart_ to bufferStart_ + fill_, so the
        // bytes are copied from the buffer.
        if (at >= bufferStart_ && at < bufferStart_ + fill_) {
            const std::size_t n =
                std::min<std::size_t>(left, fill_ - static_cast<std::size_t>(at - bufferStart_));
            std::memcpy(out + done, buffer_.data() + (at - bufferStart_), n);
            done += n;
        } else if (left >= buffer_.size()) {
            const std::size_t n = file_.readAt(at, out + done, left);
            if (n == 0)
                break;
            done += n;
        } else {
            // Otherwise the window is refilled at the position and the next pass copies from it. A
            // read of 0 means the file ends early, and the short count is returned.
            bufferStart_ = at;
            fill_ = file_.readAt(at, buffer_.data(), buffer_.size());
            if (fill_ == 0)
                break;
        }
    }
    return done;
}

namespace {

// What the ZIP library asks of a source, answered through a reader of its
// own. The size is the file's when the source was made: a file cut short
// since then reads short, and the library's checks say so.
class HandleSource {
public:
    // error_ is set up here and released in the destructor. Copying is deleted so that only one
    // object owns it.
    HandleSource(const platform::File& file, std::size_t buffer) : reader_(file, buffer) {
        zip_error_init(&error_);
    }
    ~HandleSource() { zip_error_fini(&error_); }
    HandleSource(const HandleSource&) = delete;
    HandleSource& operator=(const HandleSource&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        auto* source = static_cast<HandleSource*>(self);
        // The library sends FREE when it is done with the source, and the object deletes itself.
        // Once a source exists, no other code may delete it.
        if (command == ZIP_SOURCE_FREE) {
            delete source;
            return 0;
        }
        return source->answer(data, length, command);
    }

private:
    zip_int64_t failed(int zipError, int systemError = 0) {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    zip_int64_t answer(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // OPEN rewinds the position to the start.
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            try {
                std::size_t n = reader_.read(
                    position_, data,
                    static_cast<std::size_t>(std::min<zip_uint64_t>(length, 1u << 30)));
                position_ += n;
                return static_cast<zip_int64_t>(n);
            } catch (const std::exception&) {
                // A thrown read error becomes -1, with ZIP_ER_READ and EIO recorded for
                // ZIP_SOURCE_ERROR to report.
                return failed(ZIP_ER_READ, EIO);
            }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            // Only the size is filled in and marked valid.
            if (length < sizeof(zip_stat_t))
                return failed(ZIP_ER_INVAL);
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = reader_.size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SEEK: {
            // The library computes the new position from the seek arguments within the size, and
            // records the reason in error_ when it cannot.
            zip_int64_t to =
                zip_source_seek_compute_offset(position_, reader_.size(), data, length, &error_);
            if (to < 0)
                return -1;
            position_ = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_SUPPORTS:
            // The list ends with -1. SEEK and TELL make the source seekable.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, -1);
        default:
            // Write commands and any others fail with ZIP_ER_OPNOTSUPP.
            return failed(ZIP_ER_OPNOTSUPP);
        }
    }

    PackageReader reader_;
    std::uint64_t position_ = 0;
    zip_error_t error_;
};

} // namespace

zip_source_t* packageSource(const platform::File& package, std::size_t buffer, zip_error_t* error) {
    HandleSource* state = nullptr;
    try {
        // Construction can throw while reading the file's size. An allocation failure is reported
        // as a memory error and anything else as a read error.
        state = new HandleSource(package, buffer);
    } catch (const std::bad_alloc&) {
        zip_error_set(error, ZIP_ER_MEMORY, 0);
        return nullptr;
    } catch (const std::exception&) {
        zip_error_set(error, ZIP_ER_READ, EIO);
        return nullptr;
    }
    zip_source_t* source = zip_source_function_create(&HandleSource::callback, state, error);
    // The library did not take the state, so it is deleted here; only a created source frees it
    // through ZIP_SOURCE_FREE.
    if (!source)
        delete state;
    return source;
}
