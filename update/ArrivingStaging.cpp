/*
 * Decodes zip entries on worker threads while the download is still writing the package, keeping
 * all scan state under mutex_. The downloader calls bodyBegins once and then arrived as bytes
 * land. Each worker in work() reads the local header at scanAt_, waits on changed_ while that
 * entry's data are still missing, and has stage() decode the entry into a temporary recorded in
 * the journal. A deflated entry followed by a data descriptor holds the scan while one worker
 * inflates it through readable(), which blocks until enough bytes have arrived. finishBody waits
 * for the workers; handOver then gives the files and the journal to the extraction, or removes
 * them when the body was stale.
 */
#include "ArrivingStaging.h"

#include "DirectDecoder.h"
#include "EntryNames.h"
#include "InstallTransaction.h"
#include "ParallelStaging.h"
#include "ReservedNames.h"
#include "ZipFormat.h"

#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>

using namespace zipformat;

namespace {

// The longest that finishBody sleeps between keepAlive calls while the workers finish.
constexpr auto keepAliveInterval = std::chrono::milliseconds(15);
// The number of bytes written between writeback requests: 8 << 20 is 8 MiB.
constexpr std::uint64_t writebackEvery = 8 << 20;

// Thrown out of a decode that a stop made pointless.
struct Stopped {};

} // namespace

ArrivingStaging::ArrivingStaging(const platform::File& package, platform::Path baseDirectory,
                                 unsigned workers)
    : package_(package), base_(std::move(baseDirectory)),
      // One core stays with the transfer and the window: on a fast link the
      // download is what the staging would otherwise slow down.
      workerCount_(workers ? workers : std::max(1u, stagingWorkers() - 1)) {}

ArrivingStaging::~ArrivingStaging() {
    // The workers are joined first, so none of them is still writing to a temporary while it is
    // discarded.
    stopWorkers();
    removeAll();
}

void ArrivingStaging::removeAll() {
    discard(files_);
    // Every staged file is made after the journal, so with no journal there is nothing recorded to
    // remove.
    if (!journal_)
        return;
    journal_->removeCreatedDirectories();
    // A failed removal is swallowed because this also runs from the destructor.
    try {
        journal_->remove();
    } catch (const std::exception&) {
    }
    journal_.reset();
}

void ArrivingStaging::bodyBegins(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    // Entries staged so far came from bytes that may since have been replaced. Setting stop_ makes
    // every worker leave its loop and makes any sink in progress throw Stopped.
    if (begun_ || offset != 0) {
        // Bytes staged from may be gone; a resumed body is staged after it ends.
        stale_ = true;
        stop_ = true;
        changed_.notify_all();
        return;
    }
    begun_ = true;
    try {
        for (unsigned i = 0; i < workerCount_; ++i) {
            // This thread holds mutex_, and a worker locks it before it can decrement running_, so
            // no decrement can come before its increment.
            threads_.emplace_back([this] { work(); });
            ++running_;
        }
    } catch (const std::exception&) {
        // The threads already started see stop_ and exit; they are joined later by finishBody or
        // stopWorkers.
        stop_ = true; // the download goes on; the extraction stages it all
    }
}

void ArrivingStaging::arrived(std::uint64_t end) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        arrived_ = end;
        // Wakes the workers only when one of them is waiting, which saves a notify for every chunk
        // written.
        wake = waiting_ > 0;
    }
    if (wake)
        changed_.notify_all();
}

void ArrivingStaging::finishBody(const std::function<void()>& keepAlive) {
    std::unique_lock lock(mutex_);
    // ended_ lets waiting workers leave their loops and lets readable() return what has arrived.
    ended_ = true;
    changed_.notify_all();
    auto done = [this] { return running_ == 0; };
    while (!done()) {
        if (keepAlive) {
            // keepAlive runs without the lock, so the workers can take mutex_ meanwhile; each wait
            // lasts at most 15 ms.
            lock.unlock();
            keepAlive();
            lock.lock();
        }
        idle_.wait_for(lock, keepAliveInterval, done);
    }
    lock.unlock();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

EarlyStaging ArrivingStaging::handOver() {
    EarlyStaging early;
    // A stale body removes everything, so the caller receives no files and no journal.
    if (stale_)
        removeAll();
    early.files = std::move(files_);
    // A moved-from vector is left in an unspecified state; clearing it keeps the destructor's
    // removeAll off the handed-over files.
    files_.clear();
    early.journal = std::move(journal_);
    return early;
}

void ArrivingStaging::stopWorkers() {
    {
        std::lock_guard lock(mutex_);
        // ended_ is set too, so that readable() and the scan loop end even for a worker that
        // misses the stop.
        stop_ = true;
        ended_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void ArrivingStaging::discard(std::vector<EarlyFile>& files) {
    for (EarlyFile& early : files) {
        try {
            // A failed close is ignored so that the temporary is still discarded.
            early.file.close();
        } catch (const std::exception&) {
        }
        platform::discardFile(early.temporary);
    }
    files.clear();
}

void ArrivingStaging::work() {
    DirectDecoder decoder;
    std::unique_lock lock(mutex_);
    // The scan ends on a stop, the end of the body, a header it cannot pass, or mostFiles staged
    // entries.
    while (!stop_ && !ended_ && !scanOver_ && files_.size() < mostFiles) {
        // The end of the held entry is unknown until its inflation finishes, so no worker can read
        // the next header yet.
        if (scanHeld_) { // another worker is finding where its entry ends
            wait(lock);
            continue;
        }
        LocalHeader header;
        LocalHeaderRead read = LocalHeaderRead::NotAnEntry;
        try {
            // A read that throws leaves NotAnEntry, which ends the scan.
            read = readLocalHeader(package_, scanAt_, arrived_, header);
        } catch (const std::exception&) {
        }
        QString name;
        if (read == LocalHeaderRead::Read && header.sizesAfterData()) {
            // Only the end of its deflated stream tells where the next entry begins.
            if (header.method != methodDeflate || !stageable(header, name)) {
                scanOver_ = true;
                break;
            }
            scanHeld_ = true;
            const std::uint64_t number = nextNumber_++;
            lock.unlock();
            // The lock is released during decoding because readable() and arrived() both need
            // mutex_.
            const std::optional<std::uint64_t> end = stage(header, number, decoder);
            lock.lock();
            scanHeld_ = false;
            changed_.notify_all();
            if (!end) {
                scanOver_ = true;
                break;
            }
            // Resumes the scan just after the data descriptor that descriptorEnd found.
            scanAt_ = *end;
            continue;
        }
        if (read == LocalHeaderRead::NotAnEntry) {
            // Past this point the central directory says where entries are.
            scanOver_ = true;
            break;
        }
        // The header is cut short or its data have not all arrived: wait for more bytes.
        if (read == LocalHeaderRead::Short || header.dataEnd() > arrived_) {
            wait(lock);
            continue;
        }
        // The scan moves on before this entry is staged, so other workers can take the following
        // entries in parallel.
        scanAt_ = header.dataEnd();
        if (!stageable(header, name))
            continue;
        const std::uint64_t number = nextNumber_++;
        lock.unlock();
        // The end is already known from the header, so the result is not needed.
        stage(header, number, decoder);
        lock.lock();
    }
    // Reaching mostFiles also ends the scan for the workers that are still running.
    scanOver_ = scanOver_ || files_.size() >= mostFiles;
    --running_;
    idle_.notify_all();
    changed_.notify_all(); // a worker that waits may be the only one left to see the end
}

void ArrivingStaging::wait(std::unique_lock<std::mutex>& lock) {
    // waiting_ tells arrived() whether a notify is needed.
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
}

std::uint64_t ArrivingStaging::readable(std::uint64_t end) {
    std::unique_lock lock(mutex_);
    while (arrived_ < end && !ended_ && !stop_)
        wait(lock);
    // A stop takes precedence over any bytes that have arrived, so a decode in progress unwinds.
    if (stop_)
        throw Stopped{};
    return arrived_;
}

std::optional<std::uint64_t> ArrivingStaging::descriptorEnd(const LocalHeader& header) {
    // The CRC-32 and both sizes, 4 or 8 bytes each, after a signature most
    // writers put first; the form whose values are the decoded ones is the
    // descriptor.
    const std::uint64_t at = header.dataEnd();
    const std::size_t sizeBytes = header.zip64 ? 8 : 4;
    // Without zip64, sizeBytes is 4 and longest is 16: a 4-byte signature, a 4-byte CRC and two
    // 4-byte sizes. With zip64 it is 24.
    const std::size_t longest = 4 + 4 + 2 * sizeBytes;
    unsigned char bytes[4 + 4 + 2 * 8];
    const std::uint64_t end = readable(at + longest);
    // held is clamped to what has arrived, so n can be shorter than longest when the body ended
    // early.
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, longest));
    const std::size_t n = package_.readAt(at, bytes, held);
    auto sizeAt = [&](std::size_t i) { return sizeBytes == 8 ? le64(bytes + i) : le32(bytes + i); };
    auto holds = [&](std::size_t i) {
        return i + 4 + 2 * sizeBytes <= n && le32(bytes + i) == header.crc &&
               sizeAt(i + 4) == header.compressedSize && sizeAt(i + 4 + sizeBytes) == header.size;
    };
    // A signed descriptor ends at at + longest; an unsigned one ends 4 bytes sooner (12 bytes
    // without zip64).
    if (n >= 4 && le32(bytes) == dataDescriptorSignature && holds(4))
        return at + longest;
    if (holds(0))
        return at + 4 + 2 * sizeBytes;
    return std::nullopt;
}

bool ArrivingStaging::stageable(const LocalHeader& header, QString& name) const {
    // Encrypted entries and entries needing a later version are left to the extraction; only the
    // low byte of versionNeeded is compared.
    if ((header.flags & encryptionFlags) || (header.versionNeeded & 0xFF) > highestVersionNeeded)
        return false;
    ZipEntry probe;
    probe.method = header.method;
    if (!DirectDecoder::handles(probe))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    name = utf8(header.name);
    // Invalid UTF-8 is passed over only when the UTF-8 flag is clear.
    if (utf8.hasError() && !(header.flags & utf8NameFlag))
        return false; // read through a code page that the host decides
    // A name ending in a slash is a directory, which has no data to stage.
    if (name.endsWith(u'/') || name.endsWith(u'\\'))
        return false;
    return isSafeEntryName(name, false) && !reserved::namesReserved(name);
}

InstallJournal* ArrivingStaging::journal() {
    // The journal is created lazily, once; a failure is remembered so later entries do not retry
    // it.
    if (!journal_ && !journalFailed_) {
        try {
            journal_ = std::make_unique<InstallJournal>(base_);
        } catch (const std::exception&) {
            journalFailed_ = true; // the extraction meets the same and says why
        }
    }
    return journal_.get();
}

std::optional<std::uint64_t> ArrivingStaging::stage(LocalHeader header, std::uint64_t number,
                                                    DirectDecoder& decoder) {
    ZipEntry entry;
    entry.index = number;
    entry.name = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless)(header.name);
    entry.method = header.method;
    entry.flags = header.flags;
    entry.crc = header.crc;
    entry.size = header.size;
    entry.compressedSize = header.compressedSize;
    entry.localHeaderOffset = header.offset;
    entry.localHeaderFound = true;

    platform::Path temporary;
    std::optional<platform::File> file;
    try {
        const platform::Path target = targetPath(base_, entry.name);
        StagingHooks hooks;
        hooks.isTarget = [](const platform::Path&) { return false; };
        {
            // journalMutex_ serialises the journal, its directories and the creation of
            // temporaries among the workers.
            std::lock_guard lock(journalMutex_);
            InstallJournal* record = journal();
            if (!record) {
                // Without a journal nothing can be recorded, so every worker is stopped.
                stop_ = true;
                return std::nullopt;
            }
            createDirectories(target.parent_path(), *record);
            hooks.beforeTemporary = [record](const platform::Path& path) {
                record->temporary(path);
            };
            file.emplace(createTemporary(target, number, hooks, temporary));
        }
        std::uint64_t unsubmitted = 0;
        // The sink checks stop_ on each chunk, so a stop interrupts a long decode.
        ByteSink sink = [&](const char* data, std::size_t size) {
            if (stop_)
                throw Stopped{};
            file->write(data, size);
            unsubmitted += size;
            if (unsubmitted >= writebackEvery) {
                file->startWriteback();
                unsubmitted = 0;
            }
        };
        std::optional<std::uint64_t> end;
        if (header.sizesAfterData()) {
            decoder.inflateToStreamEnd(package_, header.dataOffset, entry, sink,
                                       [this](std::uint64_t least) { return readable(least); });
            // header is a copy, so it can take the decoded CRC and sizes that descriptorEnd must
            // find and that the EarlyFile keeps.
            header.crc = entry.crc;
            header.size = entry.size;
            header.compressedSize = entry.compressedSize;
            end = descriptorEnd(header);
        } else {
            if (entry.size > 0)
                file->reserve(entry.size); // a full disk fails here, before any decoding
            decoder.decode(package_, entry, sink);
            end = header.dataEnd();
        }
        if (end) {
            // files_ is shared with the scan loop and handOver, so it is pushed under mutex_.
            file->startWriteback();
            std::lock_guard lock(mutex_);
            files_.push_back({header, target.native(), temporary.native(), std::move(*file)});
            return end;
        }
    } catch (const Stopped&) {
    } catch (const std::exception&) {
        // Left to the extraction, which stages it again and names a failure.
    }
    // On any failure the temporary is closed and discarded, and the entry is left to the
    // extraction.
    if (file) {
        try {
            file->close();
        } catch (const std::exception&) {
        }
        platform::discardFile(temporary);
    }
    return std::nullopt;
}
