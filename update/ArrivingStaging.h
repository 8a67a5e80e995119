#pragma once

#include "InstallJournal.h"
#include "LocalHeader.h"
#include "PackageArrival.h"
#include "Platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A file entry decoded from its local header alone, into a temporary beside
// its target, while the package was still arriving. Its handle stays open:
// the times and attributes come from the central directory, at the end.
struct EarlyFile {
    LocalHeader header; // with the CRC-32 and sizes decoded where a descriptor holds them
    platform::Path::string_type target;
    platform::Path::string_type temporary;
    platform::File file;
};

// What the staging during the download leaves to the extraction: the journal
// that recorded its temporaries and directories (none when it staged
// nothing), and the files it staged.
struct EarlyStaging {
    std::unique_ptr<InstallJournal> journal;
    std::vector<EarlyFile> files;
};

// Decodes the package's entries while its body arrives, on the staging
// workers: an entry is taken as soon as its local header and all of its data
// are in the file, in the order of the file. A deflated entry whose CRC-32 and
// sizes come after its data (a data descriptor) is inflated as its bytes
// arrive, by one worker, the scan waiting for it to find where the entry ends.
// What cannot be known from the local header alone ends the scan (a stored
// entry with a data descriptor, anything that is not a local header) or is
// passed over (a method only the ZIP library decodes, a name whose reading
// depends on the host that wrote it, a name the extraction would refuse), and
// is left to the extraction, which reads the central directory and is the
// authority. Nothing here fails the update: a failure leaves the entry to the
// extraction, which reports it. Only the first body counts, and only when it
// begins the file: a resumed body, or a second one, ends this staging and its
// files are discarded.
class ArrivingStaging final : public PackageArrival {
public:
    ArrivingStaging(const platform::File& package, platform::Path baseDirectory,
                    unsigned workers = 0);
    // Stops the workers, then removes every temporary and directory made and
    // the journal, unless they were handed over.
    ~ArrivingStaging() override;
    ArrivingStaging(const ArrivingStaging&) = delete;
    ArrivingStaging& operator=(const ArrivingStaging&) = delete;

    void bodyBegins(std::uint64_t offset) override;
    void arrived(std::uint64_t end) override;

    // The body has ended: no further entry is begun, and the ones begun are
    // finished, `keepAlive` being called on this thread meanwhile.
    void finishBody(const std::function<void()>& keepAlive);
    // After finishBody(): what was staged, the caller's from then on.
    EarlyStaging handOver();

    // Entries staged at most, each holding its handle until the end.
    static constexpr std::size_t mostFiles = 512;

private:
    void work();
    // Where the entry ends when it was staged; none when that is not known.
    std::optional<std::uint64_t> stage(LocalHeader header, std::uint64_t number,
                                       class DirectDecoder& decoder);
    void wait(std::unique_lock<std::mutex>& lock);
    // How far the file may be read once it holds `end` bytes or no more will come.
    std::uint64_t readable(std::uint64_t end);
    // The end of the data descriptor after a deflated stream, when it holds
    // the CRC-32 and sizes `header` now has.
    std::optional<std::uint64_t> descriptorEnd(const LocalHeader& header);
    bool stageable(const LocalHeader& header, QString& name) const;
    InstallJournal* journal();
    void stopWorkers();
    void discard(std::vector<EarlyFile>& files);
    // Every temporary and directory made, and the journal.
    void removeAll();

    const platform::File& package_;
    platform::Path base_;
    unsigned workerCount_;

    std::mutex mutex_;
    std::condition_variable changed_; // bytes arrived, the body ended, or a stop
    std::condition_variable idle_;    // a worker ended
    std::uint64_t arrived_ = 0;
    std::uint64_t scanAt_ = 0;
    std::uint64_t nextNumber_ = 0;
    unsigned waiting_ = 0;
    unsigned running_ = 0;
    bool begun_ = false;
    bool ended_ = false;
    bool scanOver_ = false;
    bool scanHeld_ = false; // a worker decodes the entry the scan must pass
    bool stale_ = false;    // the file was emptied or resumed: what was staged is of other bytes
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::vector<EarlyFile> files_;

    std::mutex journalMutex_; // also serialises the creation of directories
    std::unique_ptr<InstallJournal> journal_;
    bool journalFailed_ = false;
};
