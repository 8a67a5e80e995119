#include "ParallelStaging.h"

#include "DirectDecoder.h"
#include "EntryDecoder.h"
#include "EntryNames.h"
#include "ExceptionQt.h"
#include "PackageFile.h"
#include "ReservedNames.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned mostWorkers = 8;
// For the methods the library decodes, which reads a few KiB at a time.
constexpr std::size_t libraryReadBuffer = 256 << 10;
constexpr std::size_t libraryOutput = 1 << 20;
constexpr std::size_t libraryRawInput = 256 << 10; // LZMA, xz and zstd read their data in these
constexpr auto keepAliveInterval = std::chrono::milliseconds(15);
constexpr std::uint64_t writebackEvery = 8 << 20;
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

} // namespace

// A short name of our own beside the target, so that a long target name
// cannot make it too long, and one that is neither an existing file nor
// another entry's target, which would be moved over it. The entry's index in
// the name keeps workers from ever meeting on one file.
platform::File createTemporary(const platform::Path& target, std::uint64_t index,
                               const StagingHooks& hooks, platform::Path& path) {
    for (unsigned attempt = 0;; ++attempt) {
        path = reserved::beside(target, reserved::temporary(index, attempt));
        if (hooks.isTarget(path) || platform::existsNoFollow(path))
            continue;
        hooks.beforeTemporary(path);
        return platform::File::createNew(path);
    }
}

namespace {

// Thrown out of a decode that another entry's failure made pointless.
struct Cancelled {};

// What the workers share. An entry is worth staging only while no entry
// before it (in the order of `files`) has failed: later ones stop, earlier
// ones go on, so that the earliest failure is always found.
class WorkerCoordination {
public:
    explicit WorkerCoordination(std::size_t count) : errors_(count) {}

    bool wanted(std::size_t position) const {
        return !abandoned_.load(std::memory_order_relaxed) &&
               position < firstFailed_.load(std::memory_order_relaxed);
    }

    // A worker's own set-up failure is reported as the first entry's, which
    // another worker may be failing at the same time.
    void failed(std::size_t position, std::exception_ptr error) {
        {
            std::lock_guard lock(errorsMutex_);
            if (!errors_[position])
                errors_[position] = std::move(error);
        }
        std::size_t seen = firstFailed_.load();
        while (position < seen && !firstFailed_.compare_exchange_weak(seen, position)) {
        }
    }

    void abandon() { abandoned_ = true; }

    std::exception_ptr firstError() {
        std::size_t position = firstFailed_.load();
        std::lock_guard lock(errorsMutex_);
        return position == none ? nullptr : errors_[position];
    }

    std::mutex directories; // creating the same parents from two threads races

private:
    std::mutex errorsMutex_;
    std::vector<std::exception_ptr> errors_;
    std::atomic<std::size_t> firstFailed_{none};
    std::atomic<bool> abandoned_{false};
};

struct ArchiveDiscard {
    void operator()(zip* archive) const { zip_discard(archive); }
};

// One thread's own handles and buffers.
class Worker {
public:
    Worker(const ZipPackage& package, const platform::Path& base, const StagingHooks& hooks,
           WorkerCoordination& coordination)
        : package_(package), base_(base), hooks_(hooks), coordination_(coordination) {}

    void stage(const ZipEntry& entry, std::size_t position, StagedFile& staged) {
        platform::Path target = targetPath(base_, entry.name);
        {
            std::lock_guard lock(coordination_.directories);
            hooks_.createDirectories(entry, target.parent_path());
        }
        platform::Path temporaryPath;
        platform::File file = createTemporary(target, entry.index, hooks_, temporaryPath);
        staged.temporary = temporaryPath.native(); // from here on, removed on failure
        if (entry.size > 0)
            file.reserve(entry.size); // a full disk fails here, before any decoding
        // The disk writes while the entries decode, instead of all at the
        // flush before the install.
        std::uint64_t unsubmitted = 0;
        ByteSink sink = [&](const char* data, std::size_t size) {
            if (!coordination_.wanted(position))
                throw Cancelled{};
            file.write(data, size);
            unsubmitted += size;
            if (unsubmitted >= writebackEvery) {
                file.startWriteback();
                unsubmitted = 0;
            }
        };
        if (DirectDecoder::handles(entry))
            direct_.decode(package_.file(), entry, sink);
        else
            decodeEntry(libraryArchive(), entry, sink, buffer_);
        file.startWriteback();
        file.setTimeAndAttributesFromZip(entry.dosDate, entry.dosTime, entry.hostSystem,
                                         entry.externalAttributes);
        file.close();
        staged.entry = &entry;
        staged.target = target.native();
    }

private:
    // The worker's own archive over the package's one handle: the library
    // keeps a position and state per archive.
    zip* libraryArchive() {
        if (archive_)
            return archive_.get();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = packageSource(package_.file(), libraryReadBuffer, &error);
        zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
        if (source && !archive)
            zip_source_free(source);
        if (!archive) {
            QString text = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            throw exceptionWith(text);
        }
        zip_error_fini(&error);
        archive_.reset(archive);
        return archive;
    }

    const ZipPackage& package_;
    const platform::Path& base_;
    const StagingHooks& hooks_;
    WorkerCoordination& coordination_;
    DirectDecoder direct_;
    std::unique_ptr<zip, ArchiveDiscard> archive_;
    std::vector<char> buffer_;
};

void removeTemporaries(const std::vector<StagedFile>& staged) {
    for (const StagedFile& s : staged)
        if (!s.temporary.empty())
            platform::discardFile(s.temporary); // read-only ones too
}

} // namespace

unsigned stagingWorkers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, mostWorkers);
}

std::size_t stagingBytesPerWorker() {
    return DirectDecoder::bufferBytes() + libraryReadBuffer + libraryOutput + libraryRawInput;
}

std::vector<StagedFile> stageFiles(const ZipPackage& package,
                                   const std::vector<const ZipEntry*>& files,
                                   const platform::Path& baseDirectory, const StagingHooks& hooks,
                                   const StagingOptions& options) {
    std::vector<StagedFile> staged(files.size());
    if (files.empty())
        return staged;

    // Largest first, so that a large entry does not start last and run alone.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&files](std::size_t a, std::size_t b) {
        return files[a]->size > files[b]->size;
    });

    WorkerCoordination coordination(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;

    auto work = [&] {
        try {
            Worker worker(package, baseDirectory, hooks, coordination);
            for (std::size_t i; (i = next.fetch_add(1)) < order.size();) {
                std::size_t position = order[i];
                if (!coordination.wanted(position))
                    continue;
                try {
                    worker.stage(*files[position], position, staged[position]);
                } catch (const Cancelled&) {
                } catch (...) {
                    coordination.failed(position, std::current_exception());
                }
            }
        } catch (...) { // the worker's own set-up; reported as the first entry's
            coordination.failed(0, std::current_exception());
        }
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };

    unsigned count = options.workers ? options.workers : stagingWorkers();
    count = static_cast<unsigned>(std::min<std::size_t>(count, files.size()));
    std::vector<std::thread> threads;
    std::exception_ptr ownError;
    try {
        for (unsigned t = 0; t < count; ++t) {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            try {
                threads.emplace_back(work);
            } catch (...) {
                std::lock_guard lock(mutex);
                --running;
                throw;
            }
        }
        std::unique_lock lock(mutex);
        auto done = [&] { return running == 0; };
        if (options.keepAlive) {
            do {
                lock.unlock();
                options.keepAlive();
                lock.lock();
            } while (!finished.wait_for(lock, keepAliveInterval, done));
        } else {
            finished.wait(lock, done);
        }
    } catch (...) {
        ownError = std::current_exception();
        coordination.abandon();
    }
    for (std::thread& thread : threads)
        thread.join();

    std::exception_ptr error = ownError ? ownError : coordination.firstError();
    if (error) {
        removeTemporaries(staged);
        std::rethrow_exception(error);
    }
    return staged;
}
